#include "work/mp4job.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/wavfil.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"
#include "video/picture.h"
#include "video/titlepic.h"

Cmp4job::Cmp4job(const Cevlist& timeline, uint16_t division, Cwavfil& wave, std::string path, Cmp4opts opts,
                 double offset)
    : list(timeline), division(division), wave(wave), path(std::move(path)), opts(std::move(opts)), off(offset) {}

Cmp4job::~Cmp4job() { wave.closerd(); }

void Cmp4job::style(Clyravi& page, const Cmp4opts& opts, int32_t h, std::shared_ptr<const Ccanvas> pic) {
    Clyrcols cols = opts.colours;
    if (cols.edgew < 0) cols.edgew = std::max(2, h / 240);
    page.settextcell(opts.textcell > 0 ? opts.textcell : h / 12);
    page.setcolours(cols, std::move(pic));
    page.credit = opts.credit;
}

avires Cmp4job::start() {
    auto refuse = [&](avires r) {
        err = avimessage(r).text;
        wave.closerd();
        return r;
    };
    if (!plat::fileexists(wave.name())) return refuse(avires::wavemissing);
    if (plat::outisinput(path, {wave.name()})) {
        err = path + ": the output is one of the input files";
        return avires::sameinout;
    }
    if (!wave.openrd()) return refuse(avires::waveopen);
    const Cwavfmt& f = wave.getfmt();
    if (f.rate != 44100 || f.chans != 2 || f.bits != 16) {
        err = wave.name() + ": the sound must be 44 100 Hz 16-bit stereo, as the converter makes it";
        wave.closerd();
        return avires::waveopen;
    }
    if (wave.getframes() <= 0) return refuse(avires::waveempty);
    double dur = wave.getdur();
    off = limitoffset(off, dur, tot);
    if (off > 0) wave.seekus(off);
    audioleft = std::max(0, wave.getframes() - wave.getcursor());

    const int32_t h = opts.height == 1080 ? 1080 : 720, w = hdwidth(h);
    std::shared_ptr<Ccanvas> pic;
    if (!opts.picture.empty()) {
        pic = loadcover(opts.picture, w, h, err);
        if (!pic) {
            wave.closerd();
            return avires::aviopen;
        }
    }
    if (!opts.lyrics) {
        Clyrcols cols = opts.colours;
        if (cols.edgew < 0) cols.edgew = std::max(2, h / 240);
        pic = titlepicture(w, h, opts.title, opts.artist, cols, pic);
        opts.credit = false;
    }
    lyr = std::make_unique<Clyravi>(opts.lyrics ? list.head : nullptr, division, off < 0 ? -off : 0, w, h, true);
    style(*lyr, opts, h, pic);
    lyr->setend(tot);
    if (opts.held >= 0) lyr->sethold(opts.held - (off < 0 ? -off : 0));

    Cmp4fmt fmt;
    fmt.width = w;
    fmt.height = h;
    fmt.fpsnum = opts.fpsnum;
    fmt.fpsden = opts.fpsden;
    if (!wr.open(path, fmt)) {
        err = wr.error();
        wave.closerd();
        lyr.reset();
        return avires::aviopen;
    }
    stopcode = stopnone;
    return avires::ok;
}

// Sound up to video time upto (µs from the video's start), read a block at a time.
bool Cmp4job::feedaudio(double upto) {
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(std::ceil(upto * 44100 / 1e6)), audioleft);
    while (wr.samples() < want) {
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(want - wr.samples(), 4096));
        buf.resize(size_t(n) * 2);
        wave.rddata(buf.data(), n * 4);
        if (!wr.wraudio(buf.data(), n)) return false;
    }
    return true;
}

bool Cmp4job::run(Cworklis* listener) {
    if (!wr.isopen() || !lyr) return false;
    Cworkroute route(listener);
    const double usframe = wr.usperframe();
    const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(tot / usframe - 1e-9)));
    bool ok = true;
    // Frame k is shown from k frame periods on and shows the lyrics as they stand then.
    for (int64_t k = 0; k < n && ok; ++k) {
        const double vt = std::min(double(k) * usframe, tot);
        int32_t mask = lyr->tick(vt);
        if (mask != 0) {
            int32_t spans[6][2];
            const int32_t m = lyr->changedrows(mask, spans);
            for (int32_t i = 0; i < m; ++i) wr.setrows(lyr->canvas(), spans[i][0], spans[i][1]);
            lyr->mask = 0;
        }
        ok = wr.wrframe() && feedaudio(double(k + 1) * usframe);
        if (listener) {
            const double vt = std::min(double(k + 1) * usframe, tot);
            listener->progress({tot > 0 ? int(vt * 100 / tot) : 100, vt, tot, avitimetext(vt, tot)});
        }
        if (stopcode.load(std::memory_order_relaxed) != stopnone) break;
    }
    // A stopped job still ends as a playable, shorter file.
    ok = ok && feedaudio(double(wr.frames()) * usframe) && wr.close(stopcode.load(std::memory_order_relaxed) != stopnone);
    if (!ok) err = wr.error();
    wave.closerd();
    lyr.reset();
    if (listener) listener->done({ok, stopcode.load(std::memory_order_relaxed) != stopnone, {}});
    return ok;
}
