// What the DLL's build rejects: a function-local static with a non-trivial constructor, whose
// first use goes through the runtime's thread-safe guard.
#include <string>

const std::string& FixtureName()
{
    static const std::string name("guarded");
    return name;
}
