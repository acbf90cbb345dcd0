// Uses the installed package's C++ interface: a session, a checked format, the version helper.
#include <cstdio>
#include <string>

#include <TessaraLog.hpp>

int main()
{
    const tslog::Value<std::wstring> version = tslog::version();
    bool ok = version.ok() && version.value == L"3.16.0.0";
    {
        tslog::Session session;
        ok = ok && session.active();
        tslog::log(L"pkg", L"%s from C++, %Iu", version.value.c_str(), version.value.size());
    }
    std::printf("consumer_cpp: version %ls, %s\n", version.value.c_str(), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
