#pragma once
// Requests run with CURLOPT_NOSIGNAL (several threads), so curl does not
// shield the process from a server that hangs up mid-write.

namespace fw {

// Makes a write to a closed connection an error instead of the end of the
// process, unless the program chose its own handling. Idempotent.
void IgnoreBrokenPipe();

}  // namespace fw
