#pragma once
// The system's message for an error code, in the form "message (code N)".

#include <cstdint>
#include <string>

namespace fw {

// errno on POSIX. A code the system has no message for gives " (code N)".
std::wstring SystemErrorText(std::uint32_t code);

// The calling thread's last system error code (errno on POSIX).
std::uint32_t LastSystemError();

}  // namespace fw
