// FFmpeg and aubio loaded on first use: the executable carries a stub for each of their functions
// it calls, so that only the commands that encode, decode a picture, resample or follow a singer's
// pitch load the libraries (and the hundred others they need); every other command starts without
// them. A stub jumps to the real
// function once it is known; the first call looks it up in the libraries the build was made with.
#if defined(CANZIO_AVLAZY) && defined(__x86_64__)
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
struct Clazy {
    void* fn;
    const char* name;
};
}  // namespace

extern "C" __attribute__((visibility("hidden"), used)) void* canzio_avresolve(Clazy* l) {
    static std::mutex m;
    static void* libs[8];
    static int nlibs = -1;
    std::lock_guard<std::mutex> lk(m);
    if (void* f = __atomic_load_n(&l->fn, __ATOMIC_ACQUIRE)) return f;
    if (nlibs < 0) {
        nlibs = 0;
        static const char* const names[] = {CANZIO_AVLAZY};
        for (const char* n : names) {
            void* h = dlopen(n, RTLD_NOW | RTLD_GLOBAL);
            if (!h) std::fprintf(stderr, "canzio: %s\n", dlerror());
            if (h && nlibs < 8) libs[nlibs++] = h;
        }
    }
    for (int i = 0; i < nlibs; ++i)
        if (void* f = dlsym(libs[i], l->name)) {
            __atomic_store_n(&l->fn, f, __ATOMIC_RELEASE);
            return f;
        }
    std::fprintf(stderr, "canzio: the library function %s could not be loaded\n", l->name);
    std::abort();
}

// Saves the argument registers, resolves the stub whose record is in r11 and jumps to the function
// with the arguments as they came (the stack as the caller left it).
asm(R"(
    .text
    .p2align 4
    .type canzio_avslow, @function
canzio_avslow:
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq %r11, %rdi
    call canzio_avresolve
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $128, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    jmp *%r11
    .size canzio_avslow, .-canzio_avslow
)");

#define LAZY(name)                                                                                  \
    extern "C" {                                                                                    \
    __attribute__((visibility("hidden"), used)) Clazy canzio_l_##name = {nullptr, #name};            \
    }                                                                                               \
    asm(".text\n\t.globl " #name "\n\t.type " #name ", @function\n\t.p2align 4\n" #name ":\n\t"      \
        "movq canzio_l_" #name "(%rip), %r11\n\t"                                                   \
        "testq %r11, %r11\n\t"                                                                      \
        "jz 1f\n\t"                                                                                 \
        "jmp *%r11\n"                                                                               \
        "1:\n\t"                                                                                    \
        "leaq canzio_l_" #name "(%rip), %r11\n\t"                                                   \
        "jmp canzio_avslow\n\t"                                                                     \
        ".size " #name ", .-" #name "\n");

LAZY(av_channel_layout_compare)
LAZY(av_channel_layout_copy)
LAZY(av_channel_layout_default)
LAZY(av_channel_layout_uninit)
LAZY(av_dict_free)
LAZY(av_dict_get)
LAZY(av_dict_set)
LAZY(av_find_best_stream)
LAZY(av_find_input_format)
LAZY(av_frame_alloc)
LAZY(av_frame_free)
LAZY(av_frame_get_buffer)
LAZY(av_frame_make_writable)
LAZY(av_frame_move_ref)
LAZY(av_frame_unref)
LAZY(av_free)
LAZY(av_freep)
LAZY(av_interleaved_write_frame)
LAZY(av_log_set_level)
LAZY(av_malloc)
LAZY(av_opt_set)
LAZY(av_packet_alloc)
LAZY(av_packet_free)
LAZY(av_packet_rescale_ts)
LAZY(av_packet_unref)
LAZY(av_read_frame)
LAZY(av_strerror)
LAZY(av_write_trailer)
LAZY(avcodec_alloc_context3)
LAZY(avcodec_find_decoder)
LAZY(avcodec_find_encoder)
LAZY(avcodec_find_encoder_by_name)
LAZY(avcodec_free_context)
LAZY(avcodec_open2)
LAZY(avcodec_parameters_from_context)
LAZY(avcodec_parameters_to_context)
LAZY(avcodec_receive_frame)
LAZY(avcodec_receive_packet)
LAZY(avcodec_send_frame)
LAZY(avcodec_send_packet)
LAZY(avformat_alloc_context)
LAZY(avformat_alloc_output_context2)
LAZY(avformat_close_input)
LAZY(avformat_find_stream_info)
LAZY(avformat_free_context)
LAZY(avformat_new_stream)
LAZY(avformat_open_input)
LAZY(avformat_write_header)
LAZY(avio_alloc_context)
LAZY(avio_closep)
LAZY(avio_context_free)
LAZY(avio_open)
LAZY(swr_alloc_set_opts2)
LAZY(swr_convert)
LAZY(swr_free)
LAZY(swr_get_out_samples)
LAZY(swr_init)
LAZY(sws_freeContext)
LAZY(sws_getContext)
LAZY(sws_scale)
LAZY(aubio_pitch_do)
LAZY(aubio_pitch_get_confidence)
LAZY(aubio_pitch_set_silence)
LAZY(aubio_pitch_set_unit)
LAZY(del_aubio_pitch)
LAZY(del_fvec)
LAZY(new_aubio_pitch)
LAZY(new_fvec)
#endif
