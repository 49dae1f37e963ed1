/*
 * Implements the shared encoder plumbing: argument reading, error exits, progress lines and an
 * output file that only gets its final name on success. beginoutput() records the final path,
 * creates the temporary file with mkstemp() and sets havetmp. commitoutput() renames that file
 * into place, while fail(), discardoutput() and the signal handler unlink it. The muxer helpers
 * run in a fixed order: newoutput(), then writeheader() once the streams exist, then encodeframe()
 * for every frame and once with nullptr, then finishoutput(). midline records whether the last
 * progress line lacks its line feed, so say() and fail() can end it first.
 */
#include "enccommon.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileio.h"

namespace enc {
namespace {
const char* progname = "encoder";
std::string finalpath;
// Read by the signal handler: a plain buffer, set before the handler can need it.
char tmppath[4096];
// Nonzero only between a successful mkstemp() and the rename or unlink, so the handler never
// removes a file that is already committed.
volatile sig_atomic_t havetmp = 0;
bool midline = false;  // a progress line waits for its end

// Only unlink() and _exit() are called because both are async-signal-safe; the exit status follows
// the shell convention, so SIGINT (2) gives 130.
void onsignal(int sig) {
    if (havetmp) unlink(tmppath);
    _exit(128 + sig);
}
}  // namespace

void setname(const char* name) { progname = name; }

int readargs(int argc, char** argv, void (*usage)(), const std::function<bool(int& i)>& option,
             std::vector<std::string>& files) {
    bool onlyfiles = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is shorter than two characters, so it is taken as a file name rather than an
        // option.
        if (onlyfiles || a.size() < 2 || a[0] != '-') {
            files.push_back(a);
        } else if (a == "--") {
            onlyfiles = true;
        } else if (!option(i)) {
            usage();
            // "-h" and "--help" are never accepted by option(), so they land here and exit with 0;
            // every other refused option exits with 2.
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    return -1;
}

std::string averr(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

std::string inerr(int err) {
    if (err == AVERROR(EINVAL) || err == AVERROR_INVALIDDATA) return "not a file format this program reads";
    return averr(err);
}

void fail(const char* fmt, ...) {
    // The temporary file is removed before the message, so no partial output survives an exit
    // through this path.
    discardoutput();
    // Ends a terminal progress line that was left open, so the error starts on a line of its own;
    // flushing stdout first keeps both streams in order.
    if (midline) std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", progname);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

namespace {
void emit(const char* lead, const char* text, const char* tail) {
    std::fputs(lead, stdout);
    std::fputs(text, stdout);
    std::fputs(tail, stdout);
    // SIGPIPE is ignored by installsignals(), so a closed reader shows up here as EPIPE instead of
    // killing the process; _Exit skips the stdio flush, which would fail again.
    if (std::fflush(stdout) != 0 && errno == EPIPE) {
        // Nobody reads us any more (the caller is gone): stop rather than encode for no one.
        discardoutput();
        std::_Exit(1);
    }
}
}  // namespace

void progress(const char* fmt, ...) {
    // Tested once: on a terminal each line starts with a carriage return and has no line feed, so
    // it overwrites the previous one.
    static const bool tty = isatty(1) != 0;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Text longer than the buffer is cut off rather than overflowing it.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    emit(tty ? "\r" : "", buf, tty ? "" : "\n");
    midline = tty;
}

void say(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A leading line feed first ends a progress line that was left open on a terminal.
    emit(midline ? "\n" : "", buf, "\n");
    midline = false;
}

void installsignals() {
    struct sigaction sa = {};
    sa.sa_handler = onsignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

std::string beginoutput(const std::string& final) {
    finalpath = final;
    std::string tmpl = plat::temptemplate(final);
    // The template and its terminating NUL must fit in tmppath, which the signal handler reads.
    if (tmpl.size() >= sizeof tmppath) fail("cannot write '%s': %s", final.c_str(), std::strerror(ENAMETOOLONG));
    // Block the cleanup signals while the name is being set up, so the handler never sees half of it.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGQUIT);
    sigprocmask(SIG_BLOCK, &block, &old);
    std::memcpy(tmppath, tmpl.c_str(), tmpl.size() + 1);
    // mkstemp() replaces the template's trailing characters in tmppath itself, so the handler sees
    // the real name; errno is saved before sigprocmask() can change it.
    int fd = mkstemp(tmppath);
    int err = errno;
    if (fd >= 0) havetmp = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) fail("cannot write '%s': %s", final.c_str(), std::strerror(err));
    // mkstemp makes the file private; give it the mode a newly created file would have.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return tmppath;
}

void commitoutput() {
    if (!havetmp) return;
    // rename() replaces an existing final file in a single step; on failure fail() unlinks the
    // temporary file because havetmp is still set.
    if (rename(tmppath, finalpath.c_str()) != 0) fail("cannot write '%s': %s", finalpath.c_str(), std::strerror(errno));
    havetmp = 0;
}

void discardoutput() {
    if (!havetmp) return;
    unlink(tmppath);
    havetmp = 0;
}

AVFormatContext* openinput(const std::string& path) {
    AVFormatContext* ic = nullptr;
    int r = avformat_open_input(&ic, path.c_str(), nullptr, nullptr);
    if (r < 0) fail("cannot read '%s': %s", path.c_str(), inerr(r).c_str());
    // Stream parameters, such as the sample rate and the duration, are often only known after this
    // probe.
    r = avformat_find_stream_info(ic, nullptr);
    if (r < 0) fail("cannot read '%s': %s", path.c_str(), inerr(r).c_str());
    return ic;
}

AVFormatContext* newoutput(const char* format, const std::string& tmp, const std::string& out) {
    AVFormatContext* oc = nullptr;
    // The format is named explicitly because the temporary name ends in mkstemp's random
    // characters, not in the output's extension.
    int r = avformat_alloc_output_context2(&oc, nullptr, format, tmp.c_str());
    if (r < 0 || !oc) fail("cannot write '%s': %s", out.c_str(), averr(r).c_str());
    return oc;
}

void writeheader(AVFormatContext* oc, const std::string& tmp, const std::string& out) {
    // Opens the empty file that beginoutput() created, so it keeps the mode given there.
    int r = avio_open(&oc->pb, tmp.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) fail("cannot write '%s': %s", out.c_str(), averr(r).c_str());
    r = avformat_write_header(oc, nullptr);
    if (r < 0) fail("cannot write '%s': %s", out.c_str(), averr(r).c_str());
}

void finishoutput(AVFormatContext* oc, const std::string& out) {
    int r = av_write_trailer(oc);
    if (r < 0) fail("cannot write '%s': %s", out.c_str(), averr(r).c_str());
    // The file is closed before the rename, so the final name only ever points at complete data.
    r = avio_closep(&oc->pb);
    if (r < 0) fail("cannot write '%s': %s", out.c_str(), averr(r).c_str());
    commitoutput();
}

void encodeframe(AVFormatContext* oc, AVCodecContext* e, AVStream* st, AVPacket* pkt, const AVFrame* f,
                 const std::string& out) {
    int r = avcodec_send_frame(e, f);
    // AVERROR_EOF means the encoder was already flushed, so a repeated nullptr is harmless.
    if (r < 0 && r != AVERROR_EOF) fail("encoding failed: %s", averr(r).c_str());
    while ((r = avcodec_receive_packet(e, pkt)) >= 0) {
        // The muxer may change the stream's time base when the header is written, so packets are
        // converted from the encoder's time base.
        av_packet_rescale_ts(pkt, e->time_base, st->time_base);
        pkt->stream_index = st->index;
        r = av_interleaved_write_frame(oc, pkt);
        if (r < 0) fail("cannot write '%s': %s", out.c_str(), averr(r).c_str());
    }
    // The loop ends normally with EAGAIN (more input needed) or EOF (fully drained); any other
    // code is an error.
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) fail("encoding failed: %s", averr(r).c_str());
}

AVChannelLayout layoutof(const AVChannelLayout& in) {
    AVChannelLayout l;
    // With no channel count known, stereo is assumed; a 6-channel unspecified layout becomes the
    // default 6-channel layout. The caller must uninit the result.
    if (in.order == AV_CHANNEL_ORDER_UNSPEC || in.nb_channels <= 0)
        av_channel_layout_default(&l, in.nb_channels > 0 ? in.nb_channels : 2);
    else
        av_channel_layout_copy(&l, &in);
    return l;
}

std::string mmss(double seconds) {
    // The negated test also maps NaN to zero; minutes are not capped, so 3725 seconds gives
    // "62:05".
    if (!(seconds > 0)) seconds = 0;
    unsigned s = static_cast<unsigned>(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u", s / 60, s % 60);
    return buf;
}

}  // namespace enc
