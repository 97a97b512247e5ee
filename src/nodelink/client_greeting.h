// Taking clients in: the server greets ("clientstart") every client that
// announced itself and is not listed yet. The main loop does it once a
// pass; a running job does it from its waits as well, since the main loop
// does not run meanwhile and a node that is back must be able to carry the
// job's next line.
#pragma once

#include <string>

namespace zov {

// Server: greets each host of `hosts` ("name " each) that has a live link
// and is not in correspondent_hosts yet, once, and lists it; the greeting
// carries the subsystem's name to the storage host. Empties `hosts`. True
// when one was greeted: the caller then refreshes the storage picture.
// Main thread.
bool greet_new_clients(std::string& hosts);

// Server: appends to `hosts` the sender of every announcement ("client
// online") waiting in the inbox from a host that is not listed. The frames
// stay where they are, for do_quillfox. Main thread.
void note_waiting_announcements(std::string& hosts);

// Server: note_waiting_announcements and greet_new_clients on
// new_client_hosts, for a wait that the main loop cannot serve meanwhile.
// The storage picture is left for later: take_greeted_while_waiting tells
// the main loop that it is due. Nothing on a client. Main thread.
void greet_returning_clients();

// Whether greet_returning_clients greeted a client since the last call.
// Main thread.
bool take_greeted_while_waiting();

}  // namespace zov
