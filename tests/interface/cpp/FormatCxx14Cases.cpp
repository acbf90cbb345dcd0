// Below C++17 each C++ header is one error that says what it needs, and nothing else: no
// template errors from the rest of the header follow it.
#include "TessaraLog.hpp"  // expect: error: #error "TessaraLog.hpp needs C++17 or later (-std=c++17 or /std:c++17
#include "TessaraLogFormat.hpp"  // expect: error: #error "TessaraLogFormat.hpp needs C++17 or later
