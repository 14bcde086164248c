// colvane_lv2_turtle <bundle>: corrects the dsp.ttl and manifest.ttl that the framework's
// LV2 helper writes into a freshly built bundle. Runs after that helper, on every link of
// the LV2 target.
//
// Each correction is one function over a file's statements (the blocks the writer
// separates with blank lines); add a new one to that file's list in `files`. Every
// correction must be idempotent: the step may run again over a file it has already corrected.

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Statements = std::vector<std::string>;

std::string numberText (double value)
{
    if (std::abs (value - std::round (value)) < 1.0e-9)
        return std::to_string (static_cast<long long> (std::llround (value)));
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    return std::string (buffer, result.ptr);
}

// The number after `key` in a statement, if any ("lv2:minimum 0 ;" gives 0).
bool findNumber (const std::string& statement, const std::string& key, double& value)
{
    const auto at = statement.find (key);
    if (at == std::string::npos)
        return false;
    auto begin = statement.find_first_not_of (" \t", at + key.size());
    if (begin == std::string::npos)
        return false;
    if (statement[begin] == '+')
        ++begin;
    const auto result = std::from_chars (statement.data() + begin, statement.data() + statement.size(), value);
    return result.ec == std::errc() && std::isfinite (value);
}

// The framework labels an enumerated parameter's points with normalised values (0, 0.5, 1)
// while its range and default are in the parameter's own units (0..2 for three choices), so
// a host picking "Wide" would send 1 and get "Bass". The writer emits the points in index
// order, so point i is start + i x (end - start) / (count - 1); booleans are unchanged.
void scalePointsInParameterUnits (Statements& statements)
{
    const std::string valueKey = "rdf:value";
    for (auto& statement : statements)
    {
        if (statement.find ("a lv2:Parameter") == std::string::npos
            || statement.find ("lv2:scalePoint") == std::string::npos)
            continue;
        double start = 0.0, end = 0.0;
        if (! findNumber (statement, "lv2:minimum", start) || ! findNumber (statement, "lv2:maximum", end))
            continue;

        std::vector<std::size_t> points;
        for (auto at = statement.find (valueKey); at != std::string::npos; at = statement.find (valueKey, at + 1))
            points.push_back (at + valueKey.size());
        if (points.size() < 2)
            continue;

        // Rewrite from the last point backwards so earlier offsets stay valid.
        const auto step = (end - start) / static_cast<double> (points.size() - 1);
        for (auto i = points.size(); i-- > 0;)
        {
            const auto begin = statement.find_first_not_of (" \t", points[i]);
            const auto stop = statement.find_first_of (" \t;\n", begin);
            if (begin == std::string::npos || stop == std::string::npos)
                continue;
            statement.replace (begin, stop - begin, numberText (start + step * static_cast<double> (i)));
        }
    }
}

// The writer gives the side-chain its own input group but marks none of its ports as a
// side-chain, so a host's automatic pin mapping (Ardour's) feeds the amp into them or leaves
// them unconnected. Every audio input port of an input group other than pg:mainInput is one.
void markSideChainPorts (Statements& statements)
{
    const std::string mainKey = "pg:mainInput ", groupKey = "pg:group ", property = "lv2:isSideChain";
    for (auto& statement : statements)
    {
        const auto mainAt = statement.find (mainKey);
        const auto portsAt = statement.find ("lv2:port");
        if (mainAt == std::string::npos || portsAt == std::string::npos)
            continue;
        const auto mainBegin = mainAt + mainKey.size();
        const auto mainGroup = statement.substr (mainBegin, statement.find_first_of (" \t;\n", mainBegin) - mainBegin);

        // The port descriptions are the bracketed blocks after lv2:port; they hold no brackets
        // of their own. Walk them from the last so earlier offsets stay valid.
        std::vector<std::pair<std::size_t, std::size_t>> ports;
        for (auto open = statement.find ('[', portsAt); open != std::string::npos; open = statement.find ('[', open + 1))
        {
            const auto close = statement.find (']', open);
            if (close == std::string::npos)
                break;
            ports.emplace_back (open, close);
            open = close;
        }
        for (auto p = ports.size(); p-- > 0;)
        {
            const auto [open, close] = ports[p];
            const auto port = statement.substr (open, close - open);
            const auto groupAt = port.find (groupKey);
            if (port.find ("lv2:InputPort , lv2:AudioPort") == std::string::npos || groupAt == std::string::npos
                || port.find (property) != std::string::npos)
                continue;
            const auto groupBegin = groupAt + groupKey.size();
            if (port.substr (groupBegin, port.find_first_of (" \t;\n", groupBegin) - groupBegin) == mainGroup)
                continue;

            const auto propertyAt = port.find ("lv2:portProperty ");
            if (propertyAt != std::string::npos)
            {
                const auto end = port.find (" ;", propertyAt);
                if (end == std::string::npos)
                    continue;
                statement.insert (open + end, " , " + property);
            }
            else
            {
                statement.insert (close, "\tlv2:portProperty " + property + " ;\n\t");
            }
        }
    }
}

// With no manufacturer mail set, the writer gives the maintainer `foaf:mbox <>`, which a
// host resolves to the bundle's own dsp.ttl and shows as the author's mail. No mail at all
// says what is true. The line ends in ";" and the one before it too, so what remains is
// still a whole description.
void dropEmptyMail (Statements& statements)
{
    const std::string empty = "foaf:mbox <> ;";
    for (auto& statement : statements)
        for (auto at = statement.find (empty); at != std::string::npos; at = statement.find (empty))
        {
            const auto lineStart = statement.rfind ('\n', at);
            const auto begin = lineStart == std::string::npos ? 0 : lineStart + 1;
            const auto lineEnd = statement.find ('\n', at);
            statement.erase (begin, lineEnd == std::string::npos ? std::string::npos : lineEnd + 1 - begin);
        }
}

// The plug-in has one program, with no name; the writer lists it as a preset labelled "",
// which hosts show as an empty entry that changes nothing when applied. A preset with a
// blank label is left out (the program itself, and every saved state, stay as they are).
void dropUnnamedPresets (Statements& statements)
{
    const std::string labelKey = "rdfs:label \"";
    std::erase_if (statements, [&] (const std::string& statement) {
        if (statement.find ("a pset:Preset") == std::string::npos)
            return false;
        const auto at = statement.find (labelKey);
        if (at == std::string::npos)
            return true;
        const auto begin = at + labelKey.size();
        const auto end = statement.find ('"', begin);
        return end == std::string::npos
               || statement.find_first_not_of (" \t\r\n", begin) >= end;
    });
}

struct TurtleFile
{
    const char* name;
    std::vector<void (*) (Statements&)> corrections;
};

const TurtleFile files[] = { { "dsp.ttl", { scalePointsInParameterUnits, markSideChainPorts, dropEmptyMail } },
                             { "manifest.ttl", { dropUnnamedPresets } } };

Statements split (const std::string& text)
{
    Statements statements;
    std::size_t from = 0;
    for (auto at = text.find ("\n\n"); at != std::string::npos; at = text.find ("\n\n", from))
    {
        statements.push_back (text.substr (from, at + 2 - from));
        from = at + 2;
    }
    statements.push_back (text.substr (from));
    return statements;
}

// Corrects one file of the bundle in place; false (with the reason on standard error) when
// it cannot be read or replaced.
bool correct (const std::filesystem::path& bundle, const TurtleFile& file)
{
    const auto path = bundle / file.name;
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        std::cerr << "colvane_lv2_turtle: cannot read " << path << "\n";
        return false;
    }
    std::ostringstream original;
    original << in.rdbuf();
    in.close();

    auto statements = split (original.str());
    for (auto* correction : file.corrections)
        correction (statements);
    std::string corrected;
    for (const auto& s : statements)
        corrected += s;
    if (corrected == original.str())
        return true;

    // Written beside the file and renamed over it, so a failed write leaves the original.
    const auto temporary = std::filesystem::path (path).concat (".tmp");
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out << corrected;
        out.flush();
        if (! out)
        {
            std::cerr << "colvane_lv2_turtle: cannot write " << temporary << "\n";
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename (temporary, path, error);
    if (error)
    {
        std::cerr << "colvane_lv2_turtle: cannot replace " << path << ": " << error.message() << "\n";
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: colvane_lv2_turtle <bundle.lv2>\n";
        return 2;
    }
    bool done = true;
    for (const auto& file : files)
        done = correct (argv[1], file) && done;
    return done ? 0 : 1;
}
