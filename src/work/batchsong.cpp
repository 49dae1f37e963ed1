#include "work/batchsong.h"

#include <cerrno>
#include <strings.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <mutex>

#include "audio/endtrim.h"
#include "audio/wavfil.h"
#include "export/export.h"
#include "midi/chaninfo.h"
#include "midi/songadj.h"
#include "midi/songtime.h"
#include "work/guide.h"
#include "midi/midfil.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"
#include "platform/msgbox.h"
#include "video/lyrpag.h"
#include "work/avijob.h"
#include "work/cdgjob.h"
#include "work/midconv.h"
#include "midi/songtags.h"
#include "work/mp3conv.h"
#include "work/mp3gjob.h"
#include "work/mp4job.h"
#include "work/mpegconv.h"
#include "work/cdgmp4.h"
#include "work/songsound.h"
#include "work/uspics.h"
#include "work/zipwr.h"
#include "song/audiodec.h"
#include "song/karwr.h"
#include "song/songexp.h"

namespace fs = std::filesystem;

namespace {

std::mutex boxlock;
std::vector<plat::msgrequest> boxes;

void keepbox(const plat::msgrequest& r) {
    std::lock_guard<std::mutex> lk(boxlock);
    if (boxes.size() < 16) boxes.push_back(r);
}

// Reports a work's progress into the song's, named what, and stops it when the batch stops.
class Cstepis : public Cworklis {
public:
    Cstepis(Cbatchsong& s, std::string what, std::function<void()> abort)
        : s(s), what(std::move(what)), abort(std::move(abort)) {}
    void progress(const Cworkstep& st) override {
        if (s.stopping() && abort) abort();
        int pct = st.pct;
        if (st.total > 0) pct = static_cast<int>(100 * st.pos / st.total);
        std::string t = what;
        if (!st.text.empty())
            t += (t.empty() ? "" : " ") + st.text;
        else if (st.total > 0)
            t += " " + lentext(wholesecs(st.pos)) + " / " + lentext(wholesecs(st.total));
        s.step(pct, t);
    }
    void message(const plat::msgrequest& r) override { keepbox(r); }

private:
    Cbatchsong& s;
    std::string what;
    std::function<void()> abort;
};

// On the disk before it takes its name, so that a power cut cannot leave a finished-looking stub.
bool syncfile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

bool because(std::string& why, const std::string& text) {
    why = text;
    return false;
}

// Bytes the song brings with it (an MP3+G's graphics), written as they are.
bool writebytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why) {
    return wrtextfile(path, std::string(bytes.begin(), bytes.end()), why);
}

// An MP3+G's own pictures as an HD video.
bool makegraphicsmp4(Cbatchsong& s, const std::string& tmpout, std::string& why);

bool makewav(Cbatchsong& s, const std::string& tmpout, std::string& why) {
    std::string wav;
    if (!s.wave(wav, why)) return false;
    if (wav == tmpout) return true;
    std::error_code ec;
    fs::copy_file(wav, tmpout, fs::copy_options::overwrite_existing, ec);
    return ec ? because(why, tmpout + ": " + ec.message()) : true;
}

// A console encoder's end as one line: its box, else its last words.
bool toolresult(Cbatchsong& s, const Cconresult& r, const std::string& what, std::string& why) {
    if (r.ok()) return true;
    if (s.stopping()) return because(why, "stopped");
    std::string box = s.firstbox();
    if (!r.lastline.empty()) return because(why, what + " failed: " + r.lastline);
    return because(why, box.empty() ? what + " failed" : box);
}

// Hosts play every frame of an MP3: a rendered song's ends soon after the music, where the WAVE keeps
// its drain. A song's own recording is kept as it is.
bool endwave(Cbatchsong& s, std::string& wav, std::string& why) {
    if (!s.model().audio.empty()) return true;
    const std::string cut = s.tmpdir() + "/" + s.stem() + ".end.wav";
    if (!plat::fileexists(cut) && !endtrim(wav, cut, why)) return false;
    wav = cut;
    return true;
}

bool encodemp3(Cbatchsong& s, const std::string& wav, const std::string& tmpout, std::string& why) {
    Cmp3conv* self = nullptr;
    Cstepis lis(s, "mp3", [&self] {
        if (self) self->abort();
    });
    Cmp3conv conv(s.options().progdir, &lis);
    self = &conv;
    conv.settags(Cmp3conv::tagsof(s.hastimeline() ? songtags(s.song()) : modeltags(s.model())));
    if (!conv.start(wav, tmpout)) return because(why, s.firstbox());
    conv.wait();
    return toolresult(s, conv.result(), "the MP3 encoder", why);
}

// A song that brings its MP3 keeps it as it is: decoding and encoding it again only loses quality.
bool makemp3(Cbatchsong& s, const std::string& tmpout, std::string& why) {
    if (s.copiesmp3()) {
        s.step(0, "mp3 copied");
        std::error_code ec;
        fs::copy_file(s.model().audio, tmpout, fs::copy_options::overwrite_existing, ec);
        return ec ? because(why, plat::ioerror(tmpout, ec.value())) : true;
    }
    std::string wav;
    return s.wave(wav, why) && endwave(s, wav, why) && encodemp3(s, wav, tmpout, why);
}

// A video drawn from the lyrics says so when there are none.
void lyricsnote(Cbatchsong& s) {
    if (!s.model().haslyrics())
        s.tell(true, "warning: " + s.model().path + " has no lyrics; the video shows only the credit");
}

// An MP3+G brings pictures, not syllables: what is drawn from the lyrics cannot be made of it.
bool needlines(Cbatchsong& s, std::string& why) {
    if (s.hastimeline()) return true;
    return because(why, "an MP3+G song has graphics but no syllables");
}

bool makempeg(Cbatchsong& s, const std::string& tmpout, std::string& why) {
    if (!needlines(s, why)) return false;
    std::string wav;
    if (!s.wave(wav, why)) return false;
    const std::string avi = s.tmpdir() + "/" + s.stem() + ".avi";
    {
        Cwavfil wave(wav);
        Cavijob job(s.timeline(), s.song().division, wave, avi, s.options().pal, 0);
        job.setsongpath(s.song().name());
        job.credit = s.options().hd.credit;
        avires r = job.start();
        if (r != avires::ok) {
            if (r == avires::aviopen && job.writer().failed()) return because(why, job.writer().errtext());
            Cavimsg m = avimessage(r);
            return because(why, plat::flattenmsg({m.text, m.title, plat::mbicon::warning, plat::mbbuttons::ok}));
        }
        Cstepis lis(s, "video", [&job] { job.stopcode = stopbutton; });
        job.run(&lis);
        if (job.writer().failed()) return because(why, job.writer().errtext());
        if (s.stopping()) return because(why, "stopped");
    }
    lyricsnote(s);
    Cmpegconv* self = nullptr;
    Cstepis lis(s, "mpeg", [&self] {
        if (self) self->abort();
    });
    Cmpegconv conv(s.options().progdir, &lis);
    self = &conv;
    bool ok = conv.start(avi, tmpout);
    if (ok) conv.wait();
    std::error_code ec;
    if (!s.options().keep) fs::remove(avi, ec);
    if (!ok) return because(why, s.firstbox());
    return toolresult(s, conv.result(), "the MPEG encoder", why);
}

// An HD video of the song's timeline over its sound, drawn as o asks.
// An MP4 job started: run to its end, a stop keeping what was made as the other commands do.
template <class Job>
bool runmp4(Cbatchsong& s, Job& job, std::string& why) {
    Cstepis lis(s, "mp4", [&job] { job.stopcode = stopbutton; });
    if (!job.run(&lis)) return because(why, job.error());
    if (s.stopping()) {
        s.stoppedfile(job.writer().keptas());
        return because(why, "stopped");
    }
    return true;
}

bool timelinemp4(Cbatchsong& s, Cmp4opts o, const std::string& tmpout, std::string& why) {
    std::string wav;
    if (!s.wave(wav, why)) return false;
    Cwavfil wave(wav);
    o.held = lastheld(s.song());
    Cmp4job job(s.timeline(), s.song().division, wave, tmpout, o, 0);
    if (job.start() != avires::ok) return because(why, job.error());
    return runmp4(s, job, why);
}

bool makemp4(Cbatchsong& s, const std::string& tmpout, std::string& why) {
    if (!s.hastimeline()) return makegraphicsmp4(s, tmpout, why);
    if (!timelinemp4(s, s.options().hd, tmpout, why)) return false;
    lyricsnote(s);
    return true;
}

bool makegraphicsmp4(Cbatchsong& s, const std::string& tmpout, std::string& why) {
    Ccdgmp4opts co;
    co.height = s.options().hd.height;
    co.fpsnum = s.options().hd.fpsnum;
    co.fpsden = s.options().hd.fpsden;
    Ccdgmp4 job(s.model(), tmpout, co);
    if (!job.start()) return because(why, job.error());
    return runmp4(s, job, why);
}

// A stream made with changes late or pages left out is made, with a warning; the plan's report is
// told either way.
std::string cdgwarning(Cbatchsong& s, const Ccdgjob& job) {
    if (!job.haslyrics()) s.tell(true, "the song has no lyrics; the graphics show its title page only");
    if (!job.ontime())
        s.tell(true, "warning: " + job.summary());
    else
        s.tell(job.plan().late > 0, job.summary());
    return job.plan().late > 0 || job.plan().skipped > 0 ? job.summary() : "";
}

// The graphics in the colours the videos are made with, as make --mp3g draws them.
Ccdgopts cdgopts(const Cbatchsong& s) {
    Ccdgopts o = s.options().cdg;
    o.colours = s.options().hd.colours;
    return o;
}

bool makemp3g(Cbatchsong& s, const std::string& tmpout, std::string& why) {
    if (!s.hastimeline() || s.copiesmp3()) {
        // A song that brings its MP3 keeps it: an MP3+G again its own graphics beside it, another
        // song graphics timed to it.
        const std::string stem = s.tmpdir() + "/" + s.stem();
        std::string err, warn;
        if (!makemp3(s, stem + ".part.mp3", why)) return false;
        if (!s.hastimeline()) {
            if (!writebytes(stem + ".part.cdg", s.model().cdg, err)) return because(why, err);
        } else {
            Ccdgjob job(s.song(), stem + ".part.mp3", stem + ".part.cdg", cdgopts(s));
            if (!job.run()) return because(why, job.error());
            warn = cdgwarning(s, job);
        }
        const std::string name = plat::basename(s.stem());
        if (!writezip(tmpout, {{name + ".mp3", stem + ".part.mp3"}, {name + ".cdg", stem + ".part.cdg"}}, err))
            return because(why, err);
        why = warn;
        return true;
    }
    std::string wav;
    if (!s.wave(wav, why) || !endwave(s, wav, why)) return false;
    Cmp3gjob* self = nullptr;
    Cstepis lis(s, "", [&self] {
        if (self) self->stop();
    });
    Cmp3gjob job(s.song(), wav, tmpout, true, cdgopts(s), s.options().progdir);
    self = &job;
    job.stopwhen = [&s] { return s.stopping(); };
    if (!job.run(&lis)) return because(why, s.stopping() ? "stopped" : job.error());
    why = job.graphics() ? cdgwarning(s, *job.graphics()) : "";
    return true;
}

bool makecdg(Cbatchsong& s, const std::string& tmpout, std::string& why) {
    if (!s.hastimeline()) return writebytes(tmpout, s.model().cdg, why);
    // As long as the MP3 made beside it (an MP3 ends on a whole frame).
    std::string audio = s.mp3made();
    if (audio.empty() && (!s.wave(audio, why) || !endwave(s, audio, why))) return false;
    Ccdgjob job(s.song(), audio, tmpout, cdgopts(s));
    if (!job.run()) return because(why, job.error());
    why = cdgwarning(s, job);
    return true;
}

// The lyric exports need no rendering; an UltraStar file names the MP3 a batch makes beside it (and
// the video, when one is made).
bool makelyrics(Cbatchsong& s, xfmt f, const std::string& tmpout, std::string& why, const std::string& video = {}) {
    Cxopts o;
    o.tempoadj = s.options().set.tempoadj;
    o.transpose = s.options().set.transpose;
    o.melody = s.options().set.melody;
    o.audio = s.stem() + ".mp3";
    o.ass.colours = s.options().hd.colours;
    o.ass.height = s.options().hd.height;
    o.ass.width = s.options().hd.height * 16 / 9;
    o.cover = s.uscover;
    o.background = s.usback;
    o.video = video;
    Cxresult r = songexport(s.model(), f, tmpout, o);
    if (r.code != 0) return because(why, r.error);
    // Which channel the notes came from is worth a look; a song's own notes are as written.
    if (f == xfmt::ultrastar && s.model().fmt == songfmt::kar) s.tell(false, "melody: " + meltext(r.melody));
    for (const std::string& n : r.notes) s.tell(true, "warning: " + n);
    return true;
}
bool makelrc(Cbatchsong& s, const std::string& t, std::string& w) { return makelyrics(s, xfmt::lrc, t, w); }
bool makeelrc(Cbatchsong& s, const std::string& t, std::string& w) { return makelyrics(s, xfmt::elrc, t, w); }
bool makeass(Cbatchsong& s, const std::string& t, std::string& w) { return makelyrics(s, xfmt::ass, t, w); }
bool makesrt(Cbatchsong& s, const std::string& t, std::string& w) { return makelyrics(s, xfmt::srt, t, w); }
bool makekar(Cbatchsong& s, const std::string& t, std::string& w) { return makelyrics(s, xfmt::kar, t, w); }
// An UltraStar song is its notes, its audio (the MP3 its #MP3 names, made beside it) and the cover and
// background the game shows, as make draws them.
bool makeus(Cbatchsong& s, const std::string& t, std::string& w) {
    if (!needlines(s, w)) return false;
    const Cbatchopts& o = s.options();
    const std::string name = plat::basename(s.stem());
    Cuspics pics;
    std::string err;
    if (!writeuspics(s.tmpdir(), name, s.model().lyr.title, s.model().lyr.artist, o.hd.colours, o.hd.picture, pics, err))
        return because(w, err);
    s.uscover = pics.cover;
    s.usback = pics.background;
    if (!makemp3(s, s.tmpdir() + "/" + s.stem() + ".mp3", w)) return false;
    if (!o.usvideo) return makelyrics(s, xfmt::ultrastar, t, w);
    // The game draws the lyrics itself: its video is the background with the title only.
    Cmp4opts hd = o.hd;
    hd.lyrics = false;
    hd.title = s.model().lyr.title;
    hd.artist = s.model().lyr.artist;
    if (!timelinemp4(s, hd, s.tmpdir() + "/" + s.stem() + ".mp4", w)) return false;
    return makelyrics(s, xfmt::ultrastar, t, w, name + ".mp4");
}

}  // namespace

// New karaoke exports join the batch here, one line each.
const std::vector<Cbatchfmt>& batchformats() {
    static const std::vector<Cbatchfmt> t = {
        {"wav", ".wav", makewav, "the rendered song, 44100 Hz 16-bit stereo WAVE", true, nullptr},
        {"mp3", ".mp3", makemp3, "MP3 of the rendered song (RU3Zevor)", true, nullptr},
        {"mpeg", ".mpg", makempeg, "video-CD MPEG of the lyrics video (DIDIvova; --pal or --ntsc)", true, nullptr},
        {"mp4", ".mp4", makemp4, "HD MP4 of the lyrics video (--720p or --1080p, --colours, ...)", true, nullptr},
        {"mp3g", ".zip", makemp3g, "MP3+G for karaoke hosts: the MP3 and the CD+G graphics, zipped", true, nullptr},
        {"cdg", ".cdg", makecdg, "the CD+G graphics alone, as long as the rendered song", true, nullptr},
        {"lrc", ".lrc", makelrc, "LRC lyrics, one time per line", false, nullptr},
        {"elrc", ".elrc.lrc", makeelrc, "enhanced LRC lyrics, a time before every syllable", false, nullptr},
        {"ass", ".ass", makeass, "ASS karaoke subtitles in the HD video's colours", false, nullptr},
        {"srt", ".srt", makesrt, "SRT subtitles, one per line", false, nullptr},
        {"ultrastar", ".txt", makeus, "UltraStar song: the notes with pitches, the .mp3 they name, cover and background", true, ".mp3", " [CO].png", " [BG].png"},
        {"kar", ".kar", makekar, "karaoke MIDI of the melody and the syllables (Soft Karaoke text events)", false, nullptr},
    };
    return t;
}

Cbatchsong::Cbatchsong(Cbatchopts o) : opts(std::move(o)) {
    // The song is rescaled instead of the synthesizer's clock, so that the videos keep its time too.
    tempoadj = speedadj(opts.set.tempoadj, opts.set.speed);
    opts.set.tempoadj = 0;
    opts.set.speed = 100;
    conv = std::make_unique<Cmidconv>(opts.set, &chaninfo());
}

Cbatchsong::~Cbatchsong() = default;

bool Cbatchsong::loadbank(std::string& why) {
    auto prev = plat::setmsghandler([](const plat::msgrequest& r) {
        keepbox(r);
        return plat::firstbutton(r.buttons);
    });
    bool ok = conv->loadbank();
    plat::setmsghandler(prev);
    if (!ok) why = opts.set.bankpath + ": " + firstbox();
    std::lock_guard<std::mutex> lk(boxlock);
    boxes.clear();
    return ok;
}

std::string Cbatchsong::firstbox() const {
    std::lock_guard<std::mutex> lk(boxlock);
    return boxes.empty() ? std::string() : plat::flattenmsg(boxes.front());
}

void Cbatchsong::step(int pct, const std::string& what) {
    if (!prog) return;
    if (pct < 0) pct = 0;
    if (pct > 100) pct = 100;
    prog((part * 100 + pct) / parts, what);
}

bool Cbatchsong::copiesmp3() const {
    if (mp3whole < 0) {
        mp3whole = 0;
        if (!sng.audio.empty() && sec.whole() && plat::hasext(sng.audio, ".mp3")) {
            Caudiodec d;
            mp3whole = d.open(sng.audio) && d.describe().rfind("mp3", 0) == 0;
        }
    }
    return mp3whole == 1;
}

const Cevlist& Cbatchsong::timeline() {
    if (!list) list = std::make_unique<Cevlist>(bldlist(*mf));
    return *list;
}

bool Cbatchsong::wave(std::string& path, std::string& why) {
    path = wavpath;
    if (rendered) {
        why = waverr;
        return waverr.empty();
    }
    rendered = true;
    if (!sng.audio.empty()) {
        Cstepis lis(*this, "decode", {});
        if (!songsound(sng, wavpath, &lis, stopped, waverr, sec) && waverr.empty()) waverr = "the audio could not be read";
        why = waverr;
        return waverr.empty();
    }
    if (!mf) {
        why = waverr = sng.path + ": the song has no sound";
        return false;
    }
    Cwavfil wav(wavpath);
    Cstepis lis(*this, "render", [this] { conv->abort(); });
    if (!conv->start(*mf, wav, &lis)) {
        waverr = wav.wrerror() ? wav.errtext() : firstbox();
        if (waverr.empty()) waverr = "the song could not be rendered";
    } else {
        conv->finish();
        if (conv->ctx.aborted() || stopping())
            waverr = "stopped";
        else if (conv->result == Cmidconv::writefailed || conv->result == Cmidconv::normfailed)
            waverr = wav.wrerror() ? wav.errtext() : firstbox();
        else if (conv->result == Cmidconv::silent)
            tell(true, note = "warning: the song has no sound (no notes or no program changes, or the bank lacks its presets)");
    }
    why = waverr;
    return waverr.empty();
}

bool Cbatchsong::make(const std::string& songpath, const std::vector<Cbatchout>& outs, const std::string& dir,
                      const progfn& progress, std::string& why) {
    {
        std::lock_guard<std::mutex> lk(boxlock);
        boxes.clear();
    }
    auto prev = plat::setmsghandler([](const plat::msgrequest& r) {
        keepbox(r);
        return plat::firstbutton(r.buttons);
    });
    struct Crestore {
        plat::msghandler h;
        ~Crestore() { plat::setmsghandler(h); }
    } restore{prev};

    tmp = dir;
    prog = progress;
    rendered = false;
    waverr.clear();
    note.clear();
    list.reset();
    said.clear();
    stopfile.clear();
    keptpath.clear();
    keptdest.clear();
    mp3out.clear();
    sec = {};
    len = 0;
    mp3whole = -1;
    std::error_code ec;
    fs::remove_all(tmp, ec);
    if (!fs::create_directories(tmp, ec) || ec) return because(why, tmp + ": " + ec.message());
    struct Cclean {
        std::string d;
        ~Cclean() {
            std::error_code e;
            if (!d.empty()) fs::remove_all(d, e);
        }
    } clean{opts.keep ? std::string() : tmp};

    Csongopts so;
    so.encoding = opts.set.encoding;
    so.melody = opts.set.melody;
    so.audio = opts.audio;
    uscover.clear();
    usback.clear();
    mf.reset();
    if (std::string err; !opensong(songpath, so, sng, err)) {
        // The file's name is the report's first column already.
        if (err.rfind(songpath + ": ", 0) == 0) err.erase(0, songpath.size() + 2);
        return because(why, "the song could not be read: " + err);
    }
    // A recording is made from where the song starts to where it ends; the times follow.
    sec = cutsection(sng);
    if (sng.fmt != songfmt::mp3g) {
        std::string err;
        if (!(mf = karmidi(sng, err))) return because(why, err);
    }
    if (!sng.audio.empty()) {
        // Recorded sound keeps its own key, tempo and voice.
        if (tempoadj != 0 || opts.set.transpose != 0)
            return because(why, "the key and tempo of a song with recorded sound cannot be changed");
        std::string err;
        const double whole = sec.to > 0 ? sec.to : audiolen(sng.audio, err);
        len = std::max(0.0, whole - sec.from);
    } else {
        clrinfo();
        scanprg(*mf);
        if (std::string w; !scaletempo(*mf, tempoadj, w)) return because(why, w);
        if (applyguide(chaninfo(), *mf, opts.set.guide, opts.set.melody) < 0 && opts.set.guide != guideon)
            tell(true, std::string("--guide ") + guidename(opts.set.guide) +
                           ": no channel carries the melody; the music plays as written");
        len = calcdur(*mf, 0);
    }
    stm = plat::basename(outs.empty() ? songpath : outs.front().path);
    if (size_t d = stm.rfind('.'); d != std::string::npos && d > 0) stm.erase(d);
    wavpath = tmp + "/" + stm + ".wav";

    // The WAVE is made first when it is wanted or needed, and counts as one part of the bar.
    const auto& fmts = batchformats();
    parts = 0;
    for (size_t k = 0; k < outs.size(); ++k) parts += k == 0 || outs[k - 1].fmt != outs[k].fmt;
    bool needwave = false, withmp3 = false;
    for (const auto& o : outs) withmp3 = withmp3 || fmts[size_t(o.fmt)].make == makemp3;
    for (const auto& o : outs) {
        const Cbatchfmt& f = fmts[size_t(o.fmt)];
        // An MP3+G's video decodes its sound itself, and its graphics need none; a song's own MP3
        // is copied.
        const bool copied = copiesmp3() && (f.make == makemp3 || f.make == makemp3g || (f.make == makecdg && withmp3) ||
                                            (f.make == makeus && !opts.usvideo));
        needwave = needwave || (f.wave && f.make != makewav && (mf || (f.make != makemp4 && f.make != makecdg)) && !copied);
    }
    bool wantwave = false;
    for (const auto& o : outs) wantwave = wantwave || fmts[size_t(o.fmt)].make == makewav;
    if (needwave && !wantwave) ++parts;
    part = 0;
    std::string first, warns;  // warnings of the outputs made
    for (size_t k = 0; k < outs.size(); ++k) {
        const Cbatchout& o = outs[k];
        if (k > 0 && outs[k - 1].fmt == o.fmt) continue;  // a format's second file goes with its first
        const Cbatchfmt& f = fmts[size_t(o.fmt)];
        const std::string tmpout = tmp + "/" + stm + f.ext;
        std::string w;
        if (needwave && !wantwave && part == 0) {
            if (std::string wp; !wave(wp, why)) return false;
            ++part;
        }
        {
            std::lock_guard<std::mutex> lk(boxlock);
            boxes.clear();
        }
        bool ok = f.make(*this, tmpout, w);
        for (size_t j = k; ok && j < outs.size() && outs[j].fmt == o.fmt; ++j) {
            const std::string& dest = outs[j].path;
            // A file asked for beyond the format's own (an UltraStar folder's video) by its extension.
            std::string sfx = f.suffix(dest);
            if (dest.size() < sfx.size() || strcasecmp(dest.c_str() + dest.size() - sfx.size(), sfx.c_str()) != 0)
                sfx = plat::extension(dest);
            const std::string from = j == k ? tmpout : tmp + "/" + stm + sfx;
            if (!plat::fileexists(from)) {
                ok = because(w, "nothing was written");
                break;
            }
            size_t slash = dest.rfind('/');
            if (slash != std::string::npos) fs::create_directories(dest.substr(0, slash), ec);
            if (!syncfile(from) || !plat::committemp(from, dest))
                ok = because(w, plat::ioerror(dest, errno));
            else if (from == wavpath)
                wavpath = dest;  // the outputs after it start from the finished WAVE
            else if (f.make == makemp3)
                mp3out = dest;
        }
        if (ok && !w.empty()) warns += (warns.empty() ? "" : "; ") + std::string(f.name) + ": " + w;
        if (!ok) {
            if (stopping()) {
                // What a stopped video made so far goes where it was to go, or beside an older file.
                if (opts.keepstopped && !stopfile.empty() && plat::fileexists(stopfile)) {
                    std::string dest = o.path;
                    for (size_t j = k; j < outs.size() && outs[j].fmt == o.fmt; ++j)
                        if (plat::hasext(outs[j].path, plat::extension(stopfile).c_str())) dest = outs[j].path;
                    keptpath = plat::commitpartial(stopfile, dest);
                    if (!keptpath.empty()) keptdest = dest;
                }
                return because(why, "stopped");
            }
            if (first.empty()) first = std::string(f.name) + ": " + (w.empty() ? "failed" : w);
            // Without the WAVE nothing else can be made.
            if (rendered && !waverr.empty()) break;
        }
        ++part;
        step(0);
    }
    if (!first.empty()) return because(why, first);
    why = note.empty() || warns.empty() ? note + warns : note + "; " + warns;
    return true;
}
