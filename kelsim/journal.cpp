// SPDX-License-Identifier: MIT
// The stand-in runtime's journal: one record per library call.
#include "kelsim.h"

#include <keltools/textcodec.h>

#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace kelsim
{

std::string to_kel(const std::string &raw)
{
    // n sizes the buffer: n+1 bytes leave room for the terminating null, and the string is trimmed
    // back to n. A negative n gives an empty string.
    int n = raw_text_to_kel(nullptr, raw.c_str(), 0);
    if (n < 0)
        return std::string();
    std::string kel((size_t)n + 1, '\0');
    raw_text_to_kel(&kel[0], raw.c_str(), n);
    kel.resize((size_t)n);
    return kel;
}

std::string quoted(const char *s)
{
    return '"' + to_kel(s) + '"';
}

std::string number(long n)
{
    return std::to_string(n);
}

std::string named(const std::string &s)
{
    for (unsigned char c : s) {
        // Printable ASCII other than a quote or backslash stays bare, so a name holding a newline,
        // for instance, comes back quoted.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return quoted(s.c_str());
    }
    return s;
}

long long monotonic_ns()
{
#ifdef _WIN32
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // Counts are scaled to nanoseconds through a double, and the frequency is queried on each
    // call.
    return (long long)((double)count.QuadPart * 1e9 / (double)frequency.QuadPart);
#else
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
#endif
}

void journal_at(long long stamp_ns, const char *call, const std::vector<std::string> &fields)
{
    char stamp[32];
    // The stamp splits into seconds and a nine-digit fraction, so 1234567890123 ns prints as
    // "1234.567890123".
    snprintf(stamp, sizeof stamp, "%lld.%09lld", stamp_ns / 1000000000, stamp_ns % 1000000000);
    std::string record = std::string(stamp) + " " + call;
    for (const std::string &f : fields)
        record += " " + f;
    record += "\n";

    folder root;
    // The state folder is opened anew for every record. When it cannot be opened, open_root has
    // already said why and the record is dropped.
    if (!open_root(state_dir(), false, &root))
        return;
    append_file(root, "journal", record);
    close_folder(&root);
}

void journal(const char *call, const std::vector<std::string> &fields)
{
    journal_at(monotonic_ns(), call, fields);
}

} // namespace kelsim
