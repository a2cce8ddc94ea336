#pragma once

class DisClient;

namespace DisClientAlerts {
// Shows the client's fatal account problems to the user: a bot account is
// refused and the program quits in order; a gateway protocol error is
// reported. Connected for the client's lifetime.
void install(DisClient* client);
}
