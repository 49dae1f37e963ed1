#include "platform/alsaenum.h"

#include <alsa/asoundlib.h>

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

}  // namespace

std::vector<devinfo> waveoutdevs() { return pcmdevs(SND_PCM_STREAM_PLAYBACK); }
std::vector<devinfo> waveindevs() { return pcmdevs(SND_PCM_STREAM_CAPTURE); }

std::vector<devinfo> midioutdevs() {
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
            out.push_back({snd_seq_port_info_get_name(pinfo),
                           std::to_string(client) + ":" + std::to_string(port)});
        }
    }
    snd_seq_close(seq);
    return out;
}

std::string waveoutname(int index) { return pick(waveoutdevs(), index, "default"); }
std::string waveinname(int index) { return pick(waveindevs(), index, "default"); }
std::string midioutname(int index) { return pick(midioutdevs(), index, ""); }

}  // namespace plat
