// What the two console encoders share: their error reporting, progress output, and an output file
// that is written under a temporary name beside its final one and renamed only on success, so that
// a failed or stopped run never leaves a partial file (nor destroys an older one).
#pragma once
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace enc {

// Reads the command line: "--" ends the options, -h or --help prints the usage (exit status 0), and
// so does an option that option(i) does not take (exit status 2); option(i) may step over a value.
// The other arguments go to files. Returns -1 when all were read, else the exit status.
int readargs(int argc, char** argv, void (*usage)(), const std::function<bool(int& i)>& option,
             std::vector<std::string>& files);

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

// Opens a file to read and finds its streams; fails the program when it cannot.
AVFormatContext* openinput(const std::string& path);

// The muxer of format writing to tmp, the temporary name of out. Once its streams are set up,
// writeheader() opens the file; finishoutput() completes it and gives it its final name.
AVFormatContext* newoutput(const char* format, const std::string& tmp, const std::string& out);
void writeheader(AVFormatContext* oc, const std::string& tmp, const std::string& out);
void finishoutput(AVFormatContext* oc, const std::string& out);
// Sends f (nullptr: the end) to the encoder e and writes the packets it gives into st of oc.
void encodeframe(AVFormatContext* oc, AVCodecContext* e, AVStream* st, AVPacket* pkt, const AVFrame* f,
                 const std::string& out);

// The layout a decoder gives, made explicit when it only knows a channel count.
AVChannelLayout layoutof(const AVChannelLayout& in);

// "mm:ss" of whole seconds.
std::string mmss(double seconds);

}  // namespace enc
