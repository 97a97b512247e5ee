// Two jobs on different units, each mounted on the mount host under a
// letter of its own and each suspending the database, run one after the
// other; their undos run in either order. The undo of one leaves the
// other's replica mounted and readable; after both everything is as before.
#include <gtest/gtest.h>

#include <string>

#include "fault_case.h"

namespace zov::faults {
namespace {

struct UndoOrder {
    std::string name;
    bool last_job_first;
};

void PrintTo(const UndoOrder& o, std::ostream* out) { *out << o.name; }

class TwoJobs : public ::testing::TestWithParam<UndoOrder> {};

TEST_P(TwoJobs, AreUndoneInEitherOrder) {
    FaultStand stand;
    ASSERT_EQ(stand.start(), "");
    const Picture before = stand.picture();
    const JobSpec first{"first", "D1", "clone", "E:", true}, second{"second", "D3", "clone", "F:", true};
    std::string error;
    const JobDefinition first_job = stand.save(first, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(stand.run("script " + first.job()), "Job complete!\n") << stand.logs();
    const JobDefinition second_job = stand.save(second, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(stand.run("script " + second.job()), "Job complete!\n") << stand.logs();
    expect_replicated(stand, first, first_job);
    expect_replicated(stand, second, second_job);

    const bool reversed = GetParam().last_job_first;
    const JobSpec& undone = reversed ? second : first;
    const JobSpec& kept = reversed ? first : second;
    undo_job(stand, undone);
    expect_offered_again(stand, undone);
    expect_replicated(stand, kept, reversed ? first_job : second_job);
    EXPECT_EQ(stand.letter_data(undone.letter.substr(0, 1)), "") << stand.picture().devices;
    EXPECT_EQ(stand.mount_slots().find(" " + undone.job() + " "), std::string::npos) << stand.mount_slots();

    undo_job(stand, kept);
    expect_offered_again(stand, kept);
    const Picture after = stand.picture();
    EXPECT_EQ(after.array, before.array) << stand.logs();
    EXPECT_EQ(after.devices, before.devices);
    EXPECT_EQ(after.slots, before.slots) << stand.mount_slots();
    EXPECT_EQ(stand.unthawed(), 0) << stand.logs();
}

INSTANTIATE_TEST_SUITE_P(UndoOrders, TwoJobs,
                         ::testing::Values(UndoOrder{"last_job_first", true}, UndoOrder{"first_job_first", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zov::faults
