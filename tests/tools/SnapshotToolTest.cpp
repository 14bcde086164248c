// colvane_snapshot's command line: its help, and an option never taken for the folder to fill.
#include "ToolTestKit.h"

namespace fs = std::filesystem;
using namespace colvane::test;

TEST (SnapshotCommandLine, HelpIsUsageAndAnOptionIsNeverTakenForAFolder)
{
    TempDir dir;
    struct Case
    {
        const char* args;
        int code;
        const char* out;   // how standard output begins
        const char* err;   // standard error, whole
    };
    const Case cases[] = {
        { "--help", 0, "usage: colvane_snapshot <output folder>\n", "" },
        { "-h", 0, "usage: colvane_snapshot <output folder>\n", "" },
        { "--frobnicate", 2, "",
          "colvane_snapshot: unknown option '--frobnicate'; usage: colvane_snapshot <output folder> (colvane_snapshot --help says more)\n" },
        { "-x", 2, "", "colvane_snapshot: unknown option '-x'; usage: colvane_snapshot <output folder> (colvane_snapshot --help says more)\n" },
        { "", 2, "", "colvane_snapshot: usage: colvane_snapshot <output folder> (colvane_snapshot --help says more)\n" },
        { "one two", 2, "", "colvane_snapshot: usage: colvane_snapshot <output folder> (colvane_snapshot --help says more)\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        // Bounded: an option taken for a folder would draw every state into it.
        const auto r = runProgram (dir, COLVANE_SNAPSHOT_PROGRAM, c.args, "cd " + quote (dir.path.string()) + " && timeout -s KILL 300");
        EXPECT_EQ (r.code, c.code) << r.err;
        EXPECT_EQ (r.out.rfind (c.out, 0), 0u) << r.out;
        EXPECT_EQ (r.err, c.err);
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator (dir.path))
            if (const auto name = entry.path().filename().string(); name != "stdout.txt" && name != "stderr.txt")
                made.push_back (name);
        EXPECT_TRUE (made.empty()) << made.front();
    }
}
