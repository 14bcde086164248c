#include "ProgramGuard.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <unistd.h>

namespace colvane::tool
{
namespace
{
const char* programName = "colvane";
std::terminate_handler runtimeHandler = nullptr;

// Plain writes: after a failed allocation, a stream might need memory to format a line.
void say (const char* text)
{
    for (std::size_t left = std::strlen (text); left > 0;)
    {
        const auto n = ::write (STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t> (n);
    }
}

void sayEscaped (const std::exception* e)
{
    say (programName);
    if (dynamic_cast<const std::bad_alloc*> (e) != nullptr)
        say (": out of memory\n");
    else
    {
        say (": stopped by an unexpected error: ");
        say (e != nullptr ? e->what() : "not a standard exception");
        say ("\n");
    }
}

[[noreturn]] void onTerminate()
{
    // terminate() without an exception (a thread left joinable, say) is a fault of the
    // program itself: the runtime's own handler keeps its abort and core dump.
    if (const auto escaped = std::current_exception())
    {
        try
        {
            std::rethrow_exception (escaped);
        }
        catch (const std::exception& e)
        {
            sayEscaped (&e);
        }
        catch (...)
        {
            sayEscaped (nullptr);
        }
        std::_Exit (1);
    }
    if (runtimeHandler != nullptr)
        runtimeHandler();
    std::abort();
}
} // namespace

int guardedMain (const char* program, const std::function<int()>& body)
{
    programName = program;
    runtimeHandler = std::set_terminate (onTerminate);
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        sayEscaped (&e);
    }
    catch (...)
    {
        sayEscaped (nullptr);
    }
    return 1;
}
} // namespace colvane::tool
