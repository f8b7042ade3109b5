#pragma once
// Keeping a login alive and ending it: refresh, restore at start-up, sign-out; and the
// last step that every sign-in shares.
#include "control/client.hpp"

namespace control::auth {

// Clears the write journal, then puts the session into the client's slot (never both
// locks at once). Also makes refresh_session the request core's refresher.
core::Status store_session(const ControlClient& client, LoginSession session);

// Makes refresh_session the process-wide refresher of the request core (idempotent).
void install_session_refresher();

// Renews a session in place: e-mail logins through the e-mail refresh, others through
// the provider's refresh-token grant; the login is saved again afterwards.
core::Status refresh_session(const ControlClient& client, LoginSession& session);

enum class Restore { Restored, NotRestored };

// Turns the saved login of the client's service back into a live session.
core::Result<Restore> restore_saved_login(const ControlClient& client);

// Ends the client's login: an e-mail login is revoked at the service first, and while
// that fails nothing else changes; then the journal is cleared, the slot emptied and the
// saved entry deleted (a deletion that fails is reported, the user signed out all the same).
core::Status sign_out(const ControlClient& client);

}  // namespace control::auth
