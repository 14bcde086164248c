#pragma once

#include <string>
#include <vector>

namespace colvane::tool
{
// A small JSON writer for the tool's one object. Numbers are written by std::to_chars in
// their shortest round-trip form, so they never depend on the locale; a number that is
// not finite is written as null.
class JsonWriter
{
public:
    void beginObject();
    void endObject();
    // An array of items already written as JSON, one item a line.
    void items (const char* key, const std::vector<std::string>& jsonItems);

    // A value already written as JSON.
    void raw (const char* key, const std::string& json);
    void field (const char* key, double value);
    void field (const char* key, int value);
    void field (const char* key, bool value);
    void field (const char* key, const std::string& value);
    void field (const char* key, const char* value) { field (key, std::string (value)); }
    void floats (const char* key, const std::vector<float>& values);
    template <typename Int>
    void integers (const char* key, const std::vector<Int>& values)
    {
        key_ (key);
        text += "[";
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            if (i > 0)
                text += ",";
            text += std::to_string (static_cast<long long> (values[i]));
        }
        text += "]";
    }

    const std::string& str() const { return text; }

    static std::string number (double value);
    static std::string number (float value);
    static std::string quoted (const std::string& value);

private:
    std::string text;
    std::vector<bool> firstInScope;
    int depth = 0;

    void key_ (const char* key);
    void separator();
    void newline();
};
} // namespace colvane::tool
