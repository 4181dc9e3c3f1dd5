// SPDX-License-Identifier: MIT
#include "text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace limits
{

// The text is not copied, so it must outlive the result.
Text text_of(const char *text)
{
    Text t;
    t.text = text;
    t.read = true;
    return t;
}

namespace
{

// The file open as `fd` (or the error of opening it, where it is -1), read
// whole and closed.
Text read_open(int fd, const char *shown, char *buffer, size_t size)
{
    Text t;
    size_t got = 0;
    if (fd < 0) {
        t.error = errno;
    }
    // One byte is kept for the NUL, so `size` must be at least 1. A read may give less than was
    // asked, hence the loop up to the end of the file.
    while (fd >= 0 && got < size - 1) {
        const ssize_t n = read(fd, buffer + got, size - 1 - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            t.error = n < 0 ? errno : 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (fd >= 0) {
        close(fd);
    }
    buffer[got] = '\0';
    if (t.error != 0) {
        t.why = unknown("%.128s: %s", shown, strerror(t.error));
    } else if (got == size - 1) {
        t.why = unknown("%.128s: longer than the %zu bytes read of it", shown, size - 1);
    } else {
        t.text = buffer;
        t.read = true;
    }
    return t;
}

} // namespace

Text read_text(const char *path, char *buffer, size_t size)
{
    // Nothing runs between the open and read_open's look at errno, so the error is still the
    // open's.
    return read_open(open(path, O_RDONLY | O_CLOEXEC), path, buffer, size);
}

Text read_text_at(int folder, const char *name, const char *shown, char *buffer, size_t size)
{
    return read_open(openat(folder, name, O_RDONLY | O_CLOEXEC), shown, buffer, size);
}

Piece piece_of(const char *text)
{
    return Piece{text, strlen(text)};
}

bool next_piece(Piece *rest, char separator, Piece *piece)
{
    // A null pointer, not a zero length, marks the end: "a\n" split at newlines gives "a", then an
    // empty piece, then false.
    if (rest->p == nullptr) {
        return false;
    }
    const auto *at = static_cast<const char *>(memchr(rest->p, separator, rest->n));
    if (at == nullptr) {
        *piece = *rest;
        *rest = Piece{};
    } else {
        *piece = Piece{rest->p, static_cast<size_t>(at - rest->p)};
        *rest = Piece{at + 1, rest->n - piece->n - 1};
    }
    return true;
}

bool equals(const Piece &piece, const char *word)
{
    return piece.p != nullptr && piece.n == strlen(word) && memcmp(piece.p, word, piece.n) == 0;
}

bool has_item(Piece list, const char *item)
{
    Piece each;
    while (next_piece(&list, ',', &each)) {
        if (equals(each, item)) {
            return true;
        }
    }
    return false;
}

bool parse_count(Piece text, uint64_t *value)
{
    size_t i = 0;
    while (i < text.n && (text.p[i] == ' ' || text.p[i] == '\t')) {
        ++i;
    }
    const size_t first_digit = i;
    uint64_t n = 0;
    for (; i < text.n && text.p[i] >= '0' && text.p[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(text.p[i] - '0');
        // The test comes before the multiplication, so nothing wraps, and a count once held at the
        // largest stays there through further digits.
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    const bool any = i > first_digit;
    while (i < text.n && (text.p[i] == ' ' || text.p[i] == '\t' || text.p[i] == '\n')) {
        ++i;
    }
    *value = n;
    // Blanks alone fail, as do words after the figure. The value is written even then, so callers
    // must go by the result.
    return any && i == text.n;
}

Amount parse_limit(const char *text, const char *path)
{
    Piece rest = piece_of(text);
    Piece word;
    next_piece(&rest, '\n', &word);
    uint64_t n = 0;
    // "max" leaves a null rest and "max\n" an empty one; a further line fails the match.
    if (equals(word, "max") && (rest.p == nullptr || rest.n == 0)) {
        return unlimited();
    }
    // The whole text is parsed, not just its first line, so "12\n34" is refused.
    if (!parse_count(piece_of(text), &n)) {
        return unknown("%.128s holds no limit: \"%.40s\"", path, text);
    }
    return bytes_of(n);
}

bool parse_field(const char *text, const char *name, uint64_t scale, uint64_t *value)
{
    Piece rest = piece_of(text);
    Piece line;
    const size_t length = strlen(name);
    while (next_piece(&rest, '\n', &line)) {
        // The length test keeps the look at the separator inside the line, and the separator keeps
        // "anon" from matching "anon_thp 0".
        if (line.n <= length || memcmp(line.p, name, length) != 0 ||
            (line.p[length] != ':' && line.p[length] != ' ')) {
            continue;
        }
        Piece number{line.p + length + 1, line.n - length - 1};
        // The unit is only cut off and the caller's `scale`, which must not be zero, does the
        // conversion: "   2048 kB" becomes 2048, and times 1024 gives 2097152.
        if (number.n >= 3 && memcmp(number.p + number.n - 3, " kB", 3) == 0) {
            number.n -= 3;
        }
        uint64_t count = 0;
        // The first line of that name decides; a malformed figure ends the search.
        if (!parse_count(number, &count)) {
            return false;
        }
        *value = count > UINT64_MAX / scale ? UINT64_MAX : count * scale;
        return true;
    }
    return false;
}

Amount field_of(const Text &file, const char *path, const char *name, uint64_t scale)
{
    uint64_t value = 0;
    if (!file.read) {
        return file.why;
    }
    if (!parse_field(file.text, name, scale, &value)) {
        return unknown("%s has no %s line", path, name);
    }
    return bytes_of(value);
}

} // namespace limits
