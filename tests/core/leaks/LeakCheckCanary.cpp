// Leaks one block of 77 bytes on purpose; its test passes only when the leak is reported.
#include <cstdio>
#include <cstdlib>

void* volatile g_sink;

int main()
{
    g_sink = std::malloc(77);
    g_sink = nullptr;  // the last reference is gone before exit
    std::puts("leaked 77 bytes");
    return 0;
}
