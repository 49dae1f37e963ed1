// What the two console encoders share: their error reporting, progress output, and an output file
// that is written under a temporary name beside its final one and renamed only on success, so that
// a failed or stopped run never leaves a partial file (nor destroys an older one).
#pragma once
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace enc {

// Prints "NAME: message" on standard error, removes the unfinished output and exits with 1.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void setname(const char* name);
std::string averr(int err);
// The same for errors met while opening an input, where FFmpeg's "Invalid argument" means the
// file is not in a format it knows.
std::string inerr(int err);

// One progress line on standard output, flushed at once. On a terminal each line overwrites the
// last; into a pipe every line ends with a line feed, so that a reader sees each one on its own.
void progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A line of its own after the progress lines.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Removes the unfinished output on SIGTERM, SIGINT and SIGHUP; ignores SIGPIPE.
void installsignals();

// Creates the temporary file beside final; fails the program when the folder cannot be written.
// Returns the temporary path to write to.
std::string beginoutput(const std::string& final);
// Renames the temporary file to its final name.
void commitoutput();
// Removes the temporary file (also done by fail()).
void discardoutput();

// The layout a decoder gives, made explicit when it only knows a channel count.
AVChannelLayout layoutof(const AVChannelLayout& in);

// "mm:ss" of whole seconds.
std::string mmss(double seconds);

}  // namespace enc
