// The console's request hand-off: what a page request asks for, recorded by
// the HTTP server's request thread and carried out by the main loop
// (run_form_action). The request thread fills the request fields, sets
// web_action_pending with release ordering and polls it once a second until
// the main loop clears it; the main loop sees the fields after an acquire
// load of the flag. One form request is handed over at a time: a second one
// waits until the first is done.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "console/console_users.h"

namespace zov {

enum WebRequestKind { no_action = 0, form_action = 1, open_job_form = 2, manual_refresh = 3 };

// Who sent a request: the logged-in user, the peer's address and the user's
// role, which the form actions check before they act.
struct ConsoleCaller {
    std::string user;
    std::string peer;
    ConsoleRole role = role_viewer;
};

// The job form's fields of a POST whose "job_name=" is not empty (raw form
// values). They reach the current job only when the Save may run.
struct JobFormFields {
    std::string owner, drive_letters, clone_unit_selected, mount_selected, bu_app_name, backup_return,
        source_selected, pre_selected, pre_file_return, post_selected, post_file_return;
};

// The fields a request leaves for the form actions (raw form values).
struct ConsoleRequest {
    int kind = no_action;  // web_request_kind
    std::string form_job_name;
    std::string form_save_confirm;
    std::string form_execute_confirm;
    std::string form_delete_confirm;
    std::string form_method;
    std::string form_refresh;
    std::string button_detail;
    std::string button_execute;
    std::string button_validate;
    std::string button_delete;
    // "confirm_job=", decoded: the job a confirmation page showed ("" when
    // the post names none, as a tool's may not).
    std::string form_confirm_job;
    bool has_job_fields = false;
    JobFormFields job_fields;
    ConsoleCaller caller;
    std::uint64_t sequence = 0;  // numbers the hand-overs, so a request finds its own outcome
};

// What the last finished action had to say to the page that asked (a
// refusal, say), and the sequence number of its request. Written by the
// main loop under request_mutex before it clears web_action_pending.
extern std::uint64_t finished_sequence;
extern std::string finished_notice;

// The notice of the action this request thread handed over last ("" when
// none): the page it sends shows it. Request threads only.
std::string request_notice();

// The request fields, as the last handed-over request left them. Written
// by a request thread before it sets web_action_pending, read and cleared
// by the main loop; both hold request_mutex.
extern std::mutex request_mutex;
extern ConsoleRequest web_request;

// Every occurrence of `key` in `data` gives the text behind it up to the
// next "&", blank, line feed, carriage return or tab; several are joined
// with single blanks. Not decoded.
std::string form_value(const std::string& data, const std::string& key);

// The name of the first field of `data` when `key` occurs anywhere in it
// (after the first line feed became "<cr>" and the first carriage return
// went), else "".
std::string form_button(const std::string& data, const std::string& key);

// Records the request `method` with its form `data` (the query of a GET,
// the body of a POST; "" when it has none) and, when it asks for an action,
// hands it to the main loop and waits for it (at most 300 s, scaled). A
// request without data is answered from the last complete storage picture
// at once; before the first one it waits while a refresh runs (at most
// 200 s, and no longer than until that refresh completes). The
// abort of a running job is taken here (the main loop is busy with the
// job), when the caller's role allows it (a caller not named is a
// viewer). Request threads only.
void hand_off_request(const std::string& method, const std::string& data, const ConsoleCaller& caller = {});

// The same for the logged-in `user` of the users file in program_dir,
// calling from `peer`.
void hand_off_request(const std::string& method, const std::string& data, const std::string& user,
                      const std::string& peer);

// The first value of the field named exactly `name` in form data (raw),
// and whether there is one.
bool form_field(const std::string& data, const std::string& name, std::string& value);

}  // namespace zov
