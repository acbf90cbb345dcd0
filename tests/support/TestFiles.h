// Files the Wine tests share with the programs they start: paths beside the test program, scratch
// file names, and whole-file reads of what a child wrote.
//
// Threads: any.
#pragma once

#include <windows.h>

#include <string>

#include "platform/UniqueHandle.h"

namespace tslog::test {

// A file next to this test program (its helpers and the stand-in are built there).
inline std::wstring BesideThisProgram(const wchar_t* fileName)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L"\\/") + 1) + fileName;
}

// A fresh name in the temporary folder; the file itself does not exist yet.
inline std::wstring NewTempFile(const wchar_t* prefix)
{
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, prefix, 0, file);
    DeleteFileW(file);
    return file;
}

// Everything in `path` so far (empty when it does not exist), shared with a writer still at work.
inline std::string ReadWholeFile(const std::wstring& path)
{
    std::string text;
    const UniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f)
        return text;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

} // namespace tslog::test
