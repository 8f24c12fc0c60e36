// The legacy helper of a session: request sending and the local-store calls
// that need a session. It holds no data of its own.
#pragma once

class TEVLibHelper {};
