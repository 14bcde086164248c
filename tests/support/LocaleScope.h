#pragma once

#include <clocale>
#include <cstdio>
#include <string>

// Number texts must read the same whatever the C locale: these switch it to one that
// writes decimal commas, and render numbers through printf as an outside oracle.
namespace colvane::test
{
// The C locale switched to a decimal-comma one (German first) for the life of the scope,
// and the previous one put back after. ok() tells whether such a locale is installed here.
class CommaLocale
{
public:
    CommaLocale()
    {
        const char* current = std::setlocale (LC_ALL, nullptr);
        previous = current != nullptr ? current : "C";
        for (const char* candidate : kCandidates)
            if (std::setlocale (LC_ALL, candidate) != nullptr)
            {
                taken = candidate;
                break;
            }
    }
    ~CommaLocale() { std::setlocale (LC_ALL, previous.c_str()); }
    CommaLocale (const CommaLocale&) = delete;
    CommaLocale& operator= (const CommaLocale&) = delete;

    bool ok() const { return taken != nullptr; }
    // The locale's name, for LC_ALL in a child process's environment; nullptr when none.
    const char* name() const { return taken; }

    // The name of an installed decimal-comma locale, the C locale left as it was; nullptr when none.
    static const char* installed() { return CommaLocale().name(); }

private:
    static constexpr const char* kCandidates[] = { "de_DE.UTF-8", "de_DE.utf8", "de_DE",      "fr_FR.UTF-8",
                                                    "fr_FR.utf8",  "nl_NL.UTF-8", "ru_RU.UTF-8" };

    std::string previous;
    const char* taken = nullptr;
};

// printf's rendering of one number in the current C locale: what a locale-bound text would read.
inline std::string printfC (const char* format, double value)
{
    char buf[64];
    std::snprintf (buf, sizeof (buf), format, value);
    return buf;
}
} // namespace colvane::test
