// One line of the reasons or of the trace, put together in a buffer and
// written in one piece, so that no other output can split it.
#ifndef KELRUN_REASONS_REASON_LINE_H
#define KELRUN_REASONS_REASON_LINE_H

#include <stddef.h>
#include <stdint.h>

#include "json.h"
#include "snapshot.h"

// The most a text line holds, its "..." and newline included.
inline constexpr size_t trace_line_size = 8192;
// What a JSON line's "text" member may take, its escapes included; and the
// room past it for the members of facts that follow it.
inline constexpr size_t json_text_size = trace_line_size + 1024;
inline constexpr size_t json_facts_size = 16384;

struct TraceLine {
    // A text line, and past it room for what its JSON form adds: the
    // members' names, the escapes and the facts after the text.
    char text[json_text_size + json_facts_size];
    size_t used;
    size_t mark;  // where the result began, for result_empty
    // Where a text line is cut short with "...".  0 for a JSON object
    // (after "--json"): every put then takes the slow way and is escaped
    // into the string of its "text" member, which write_line closes; a
    // text line pays nothing for it.
    size_t limit = trace_line_size - sizeof "...\n";
    // A JSON line's count of the bytes its text form would hold, so that
    // its text is cut where the text line's would be (or sooner, should
    // its escapes run out of room first); and whether it was cut.
    size_t text_used;
    bool json_cut;
    bool text_closed;  // a JSON line's "text" string is closed: facts follow
};

// The command as the trace shows it, escaped and in brackets; taken before
// the command runs, since "--groups=" splits its own text.  The space that
// follows it in a line is kept with it.
struct ShownCommand {
    char text[1100];
    size_t size;  // no terminator
};
void show_command(ShownCommand& shown, const char* command);

// Starts "kelrun: trace: [COMMAND] ", or with json_step the JSON form of
// that line: {"v":1,"type":"trace","step":STEP,"command":COMMAND,"text":"
// and the result written after it as the text of that member.
void begin_line(TraceLine& line, const ShownCommand& command, const char* json_step = nullptr);
// The same start for an object of type, the command as it is shown but
// without its brackets; the text line would begin with text_start bytes
// before the shown command.
void begin_json_line(TraceLine& line, const char* type, const char* step,
                     const ShownCommand& command, size_t text_start);
void put(TraceLine& line, const char* text);
// length bytes of bytes; the line is cut short with "..." when they do not fit.
void put_bytes(TraceLine& line, const char* bytes, size_t length);
// A fixed text, its length known where it is written.
template <size_t size>
void put_literal(TraceLine& line, const char (&text)[size]) {
    put_bytes(line, text, size - 1);
}
void put_number(TraceLine& line, unsigned long value);
// text escaped and in brackets, as the command is shown.
void put_quoted(TraceLine& line, const char* text);
// Writes form up to its next "%s" and returns what follows the mark, or
// writes all of it and returns null.
const char* put_up_to_mark(TraceLine& line, const char* form);

// form with each "%s" written by the next of fills, in order.
template <typename... Fill>
void put_form(TraceLine& line, const char* form, Fill... fills) {
    const char* at = form;
    ((at = at ? put_up_to_mark(line, at) : nullptr, at ? fills() : void()), ...);
    if (at) put(line, at);
}

// Capability names of mask, "," between them; the number where velquor has
// no name.
void put_names(TraceLine& line, uint64_t mask);
// A mask as a reader wants it: "none", "all", "all but NAMES" or NAMES,
// "all" meaning every capability the kernel knows.
void put_mask(TraceLine& line, uint64_t mask, uint64_t known);
void put_ids(TraceLine& line, const unsigned* ids);
// Adds "; " when something came before in the line's result.
void put_separator(TraceLine& line);
// The result begins here (begin_line marks it after the command); empty
// while nothing has been put after that mark.
void mark_result(TraceLine& line);
bool result_empty(const TraceLine& line);
// A JSON line's "text" closed, and the room after it for members written
// by the JSON writers (json_write_into) as the members of the line's object,
// each with the comma before it; json_facts_end keeps what they wrote.
JsonBuffer json_facts_begin(TraceLine& line);
void json_facts_end(TraceLine& line, const JsonBuffer& facts);
// A JSON line's "error": the system error number of a refused step, or of
// a start that would be refused; none for 0.  Written after the line's
// other facts, in the room they leave free for it.
void put_json_error(TraceLine& line, int error);
// Writes the line and a newline to standard error (a JSON line closed
// first), or drops it when it cannot be written; the error number and the
// signal state stay.
void write_line(TraceLine& line);

#endif
