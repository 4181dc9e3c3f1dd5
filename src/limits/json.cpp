// SPDX-License-Identifier: MIT
#include "json.hpp"

#include <cinttypes>

namespace limits
{

// Writes JSON to a stream as the calls come, keeping only the nesting depth and, per depth,
// whether it is still empty and which bracket ends it. Values and openings pass through start,
// which writes the separator, indent and key. Each opening needs its own close, innermost first;
// the one back at depth 0 adds a final newline.
Json::Json(FILE *out) : out_(out)
{
}

void Json::start(const char *key)
{
    // Nothing goes before the outermost value; a second member at depth 2 gets a comma, a newline
    // and four blanks.
    if (depth_ > 0) {
        fprintf(out_, first_[depth_] ? "\n" : ",\n");
        first_[depth_] = false;
        fprintf(out_, "%*s", static_cast<int>(2 * depth_), "");
    }
    if (key != nullptr) {
        quoted(key);
        fprintf(out_, ": ");
    }
}

void Json::quoted(const char *text)
{
    fputc('"', out_);
    for (const char *c = text; *c != '\0'; ++c) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
        // characters.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            fprintf(out_, "\\%c", byte);
        } else if (byte == '\n') {
            fprintf(out_, "\\n");
        } else if (byte == '\t') {
            fprintf(out_, "\\t");
        } else if (byte < 0x20 || byte == 0x7f) {
            fprintf(out_, "\\u%04x", byte);
        } else {
            fputc(byte, out_);
        }
    }
    fputc('"', out_);
}

void Json::opened(char opening, char closing)
{
    fputc(opening, out_);
    // Stored at the outer depth, where close looks after stepping back; callers may nest at most 8
    // deep.
    closing_[depth_] = closing;
    first_[++depth_] = true;
}

void Json::open_object(const char *key)
{
    start(key);
    opened('{', '}');
}

void Json::open_array(const char *key)
{
    start(key);
    opened('[', ']');
}

void Json::close()
{
    // Read before depth_ drops: an empty object ends on its own line, as {}.
    const bool empty = first_[depth_];
    --depth_;
    if (!empty) {
        fprintf(out_, "\n%*s", static_cast<int>(2 * depth_), "");
    }
    fputc(closing_[depth_], out_);
    if (depth_ == 0) {
        fputc('\n', out_);
    }
}

void Json::string(const char *key, const char *value)
{
    start(key);
    if (value == nullptr) {
        fprintf(out_, "null");
    } else {
        quoted(value);
    }
}

void Json::number(const char *key, uint64_t value)
{
    start(key);
    fprintf(out_, "%" PRIu64, value);
}

void Json::boolean(const char *key, bool value)
{
    start(key);
    fprintf(out_, value ? "true" : "false");
}

void Json::null(const char *key)
{
    start(key);
    fprintf(out_, "null");
}

void Json::amount(const char *key, const Amount &a)
{
    if (a.kind == Kind::bytes) {
        number(key, a.bytes);
    } else if (a.kind == Kind::unlimited) {
        string(key, "unlimited");
    } else {
        // The reason is not written here; why_unknown finds it.
        null(key);
    }
}

const char *why_unknown(std::initializer_list<const Amount *> amounts)
{
    for (const Amount *a : amounts) {
        if (a->kind == Kind::unknown) {
            return a->why;
        }
    }
    return nullptr;
}

} // namespace limits
