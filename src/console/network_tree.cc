#include "console/network_tree.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "console/console_text.h"
#include "console/page_escape.h"
#include "core/log.h"
#include "core/run_state.h"
#include "jobs/job_state.h"
#include "nodelink/link_state.h"
#include "platform/safe_file.h"
#include "storage/eligibility.h"
#include "storage/storage_state.h"
#include "text/text_utils.h"

namespace zov {

namespace {

std::string head_lines() {
    return "fT = gFld(\"<strong><i>The ZOV Network</i></strong>\", \"\") \n"
           "insDoc(fT, gLnk(\"WBEM Home\", \"javascript:onClick=toPEWD()\")) \n"
           "insDoc(fT, gLnk(\"ZOV Home\", \"qf_san_view.htm\")) \n";
}

std::string doc_line(const std::string& parent, const std::string& text) {
    return "insDoc(" + parent + ", gLnk(\"" + js_string_escape(text) + "\", \"\")) \n";
}

std::string job_lines() {
    std::string names;
    {
        std::lock_guard<std::mutex> lock(job_catalog_mutex);
        names = jobv_name;
    }
    replace_all(names, "'\n", " ", 2);
    replace_all(names, " = '", " ", 4);
    const std::vector<std::string> words = words_of(names);
    if (words.empty()) return doc_line("aux2", "(no jobs)");
    std::string text;
    for (const std::string& word : words) {
        if (contains(word, "stor1_")) text += doc_line("aux2", word);
    }
    return text;
}

std::string node_lines(const std::string& pair_id) {
    std::string lines;
    std::lock_guard<std::mutex> lock(console_lists_mutex);
    for (const std::string& entry : san_connections) {
        if (entry.empty()) continue;
        const std::vector<std::string> words = words_of(entry);
        if (words.size() < 8 || words[1] != pair_id) continue;
        const std::string& node = words[7];
        const std::string shown = js_string_escape(node);
        if (contains(lines, "\"" + shown + " ")) continue;
        lines += "insDoc(aux2, gLnk(\"" + shown + (node == server_name ? " (Server)" : " (Client)") + "\", \"\")) \n";
    }
    if (!contains(lines, "(Server)")) {
        lines = "insDoc(aux2, gLnk(\"" + js_string_escape(server_name) + " (Server)\", \"\")) \n" + lines;
    }
    return lines;
}

// The unit's name without tags, and the one tag the tree shows.
std::string unit_label(const std::string& word, const std::string& fw) {
    std::string label = word;
    strip_reason_tags(label);
    const auto has = [&word](const char* tag) { return contains(word, tag); };
    if (has("(bcv)")) return label + "(bcv)";
    if (has("(partition)")) return label + "(partition)";
    if (has("(pprc)") && !has("(pprctar)")) return label + "(pprc)";
    if (has("(concatset)")) return label + "(concatset)";
    if (has("(not-online)")) return label + "(not-online)";
    if (has("(reconstructing)")) return label + "(reconstructing)";
    if (has("(disks/size)")) return label + "(disks/size)";
    if (has("(raid-3/5)") && fw == "clone") return label + "(raid-3/5)";
    if (has("(raid-3/5)") || has("(snapshot-only)")) return label + "(snapshot-only)";
    if ((has("(nopreferred)") || has("(clone-only)")) && fw != "clone") return label + "(clone-only)";
    return label;
}

std::string unit_lines(const std::string& fw) {
    if (subsys_units.empty()) return doc_line("aux2", "No Storage Attached");
    std::string lines;
    for (const std::string& word : words_of(subsys_units)) lines += doc_line("aux2", unit_label(word, fw));
    return lines;
}

std::string tail_lines() {
    return "aux1 = insFld(fT, gFld(\"ToolBox\", \"\")) \n"
           "insDoc(aux1, gLnk(\"Tervan Home Page\", \"" + js_string_escape(tervan_home_url) + "\"))\n"
           "insDoc(aux1, gLnk(\"Fabrix Home\", \"" + js_string_escape(fabrix_home_url) + "\"))\n"
           "insDoc(aux1, gLnk(\"ZOV " + version_text + "\", \"\")) \n"
           "insDoc(fT, gLnk(\"Help\", \"help/whstart.htm\")) \n";
}

// Writes `text` as ftdata.xx (5 attempts a second apart) and renames it
// over ftdata.js, which a page fetched meanwhile finds whole, old or new,
// and never missing. The temporary name is never followed: a link or
// anything but a plain file planted there is removed (the link itself, not
// what it names) and the write tried again. False when it would not write.
bool write_tree(const std::string& text) {
    const std::string directory = home_dir + "html/";
    const std::string temporary = directory + "ftdata.xx";
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string refused = platform::write_regular_file(temporary, text, 0644);
        std::error_code ignored;
        if (refused.empty()) {
            std::filesystem::rename(temporary, directory + "ftdata.js", ignored);
            return true;
        }
        write_log(log_path, "cannot write " + temporary + ": " + refused);
        // A half-written tree stays beside the whole one, and whatever was
        // planted under the name goes.
        if (refused != platform::file_missing) std::filesystem::remove(temporary, ignored);
        if (refused == platform::file_is_link || refused == platform::file_not_regular) continue;
        sleep_seconds(1);
    }
    return false;
}

}  // namespace

std::string network_tree_text() {
    std::string text = head_lines();
    if (!storage_host_entry.empty()) {
        const std::vector<std::string> entry = words_of(storage_host_entry);
        const std::string pair_id = entry.size() >= 3 ? entry[2] : "";
        const std::string fw = entry.size() >= 5 ? entry[4] : "";
        text += "aux1 = insFld(fT, gFld(\"Stor1\", \"\")) \n";
        text += "aux2 = insFld(aux1, gFld(\"ZOV Jobs\", \"\")) \n";
        text += job_lines();
        text += "aux2 = insFld(aux1, gFld(\"ZOV Nodes\", \"\")) \n";
        text += node_lines(pair_id);
        text += "aux2 = insFld(aux1, gFld(\"ZOV Storage\", \"\")) \n";
        text += unit_lines(fw);
    }
    return text + tail_lines();
}

void build_network_tree() {
    if (!write_tree(network_tree_text())) write_log(log_path, "cannot create ftdata.js");
}

}  // namespace zov
