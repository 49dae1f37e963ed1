#include "platform/alsaenum.h"

#include <alsa/asoundlib.h>

#include <cstring>

#include "platform/pcm.h"

namespace plat {
namespace {

// ALSA reports a missing /dev/snd on stderr; a machine without sound simply has no devices.
void quiet(const char*, int, const char*, int, const char*, ...) {}

struct Cquietalsa {
    Cquietalsa() { snd_lib_error_set_handler(&quiet); }
    ~Cquietalsa() { snd_lib_error_set_handler(nullptr); }
};

std::vector<devinfo> pcmdevs(snd_pcm_stream_t stream) {
    Cquietalsa q;
    std::vector<devinfo> out;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        std::string hw = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, hw.c_str(), 0) < 0) continue;
        snd_ctl_card_info_t* cinfo;
        snd_ctl_card_info_alloca(&cinfo);
        if (snd_ctl_card_info(ctl, cinfo) < 0) {
            snd_ctl_close(ctl);
            continue;
        }
        std::string cardname = snd_ctl_card_info_get_name(cinfo);
        std::string cardid = snd_ctl_card_info_get_id(cinfo);
        snd_pcm_info_t* pinfo;
        snd_pcm_info_alloca(&pinfo);
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
            snd_pcm_info_set_device(pinfo, dev);
            snd_pcm_info_set_subdevice(pinfo, 0);
            snd_pcm_info_set_stream(pinfo, stream);
            if (snd_ctl_pcm_info(ctl, pinfo) < 0) continue;  // no such direction on this device
            std::string pcmname = snd_pcm_info_get_name(pinfo);
            out.push_back({cardname + ": " + pcmname,
                           "plughw:CARD=" + cardid + ",DEV=" + std::to_string(dev)});
        }
        snd_ctl_close(ctl);
    }
    return out;
}

std::string pick(const std::vector<devinfo>& v, int index, const std::string& def) {
    if (index < 0 || static_cast<size_t>(index) >= v.size()) return def;
    return v[index].alsaname;
}

// Sound servers' PCMs the configuration defines by name; the resamplers and channel mixers that
// plug-in packages also define are no devices of their own.
void namedpcms(std::vector<devinfo>& out, bool capture) {
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        bool dir = !ioid || std::strcmp(ioid, capture ? "Input" : "Output") == 0;
        bool server = name && (!std::strcmp(name, "pulse") || !std::strcmp(name, "pipewire") || !std::strcmp(name, "jack"));
        if (server && dir) {
            std::string d = desc ? desc : name;
            if (size_t nl = d.find('\n'); nl != std::string::npos) d = d.substr(0, nl);
            out.push_back({d, name});
        }
        free(name);
        free(desc);
        free(ioid);
    }
    snd_device_name_free_hint(hints);
}

std::vector<devinfo> wavedevs(bool capture) {
    if (nullaudio()) return {{capture ? "Null input" : "Null output", "null"}};
    Cquietalsa q;
    std::vector<devinfo> out;
    namedpcms(out, capture);
    auto cards = pcmdevs(capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK);
    out.insert(out.end(), cards.begin(), cards.end());
    return out;
}

std::vector<devinfo> seqports() {
    Cquietalsa q;
    std::vector<devinfo> out;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return out;
    int self = snd_seq_client_id(seq);
    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq, cinfo) >= 0) {
        int client = snd_seq_client_info_get_client(cinfo);
        if (client == SND_SEQ_CLIENT_SYSTEM || client == self) continue;
        snd_seq_port_info_set_client(pinfo, client);
        snd_seq_port_info_set_port(pinfo, -1);
        while (snd_seq_query_next_port(seq, pinfo) >= 0) {
            unsigned caps = snd_seq_port_info_get_capability(pinfo);
            const unsigned want = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            if ((caps & want) != want || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
            int port = snd_seq_port_info_get_port(pinfo);
            const unsigned synth = SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_SYNTHESIZER |
                                   SND_SEQ_PORT_TYPE_DIRECT_SAMPLE | SND_SEQ_PORT_TYPE_SAMPLE;
            out.push_back({snd_seq_port_info_get_name(pinfo), std::to_string(client) + ":" + std::to_string(port),
                           (snd_seq_port_info_get_type(pinfo) & synth) != 0});
        }
    }
    snd_seq_close(seq);
    return out;
}

}  // namespace

std::vector<devinfo> waveoutdevs() { return wavedevs(false); }
std::vector<devinfo> waveindevs() { return wavedevs(true); }

std::vector<devinfo> midioutdevs() {
    std::vector<devinfo> out{{ownsynthname, "synth"}};
    if (nullaudio()) {
        out.push_back({"Null MIDI output", "null", true});
        return out;
    }
    auto ports = seqports();  // none at all without /dev/snd/seq
    out.insert(out.end(), ports.begin(), ports.end());
    return out;
}

std::string waveoutname(int index) { return pick(waveoutdevs(), index, "default"); }
std::string waveinname(int index) { return pick(waveindevs(), index, "default"); }

std::string midioutname(int index) {
    auto devs = midioutdevs();
    if (index < 0) {
        for (const auto& d : devs)
            if (d.synth) return d.alsaname;
        return "synth";
    }
    return pick(devs, index, "");
}

}  // namespace plat
