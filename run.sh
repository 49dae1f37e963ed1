#!/bin/sh
# Set-up, build, demo and tests on Debian 12.
# Usage: ./run.sh demo | test | build | sanitize | tsan | fuzz [SECONDS] | cluster-test
set -eu
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD=${CANZIO_BUILD:-$ROOT/build}

PACKAGES="build-essential cmake ninja-build pkg-config git libgtest-dev libgmock-dev libbenchmark-dev
  clang qt6-base-dev libgl-dev libasound2-dev libfreetype-dev libfontconfig-dev fonts-liberation2
  fonts-dejavu-core fluid-soundfont-gm libavformat-dev libavcodec-dev libswscale-dev libswresample-dev
  libavutil-dev ffmpeg xvfb xauth pulseaudio pulseaudio-utils libasound2-plugins
  slurm-wlm munge ccache
  libuchardet-dev libharfbuzz-dev libfribidi-dev fonts-noto-core fonts-noto-cjk
  tesseract-ocr tesseract-ocr-rus tesseract-ocr-jpn tesseract-ocr-kor tesseract-ocr-chi-sim tesseract-ocr-tha
  tesseract-ocr-pol tesseract-ocr-ara
  librubberband-dev libaubio-dev libebur128-dev zlib1g-dev
  libhyphen-dev hyphen-en-us hyphen-en-gb hyphen-de hyphen-fr hyphen-es hyphen-it hyphen-pt-pt hyphen-pt-br
  hyphen-nl hyphen-pl hyphen-ru hyphen-uk hyphen-ca hyphen-cs hyphen-da hyphen-el hyphen-gl hyphen-hr hyphen-hu
  hyphen-id hyphen-is hyphen-lt hyphen-lv hyphen-ro hyphen-sk hyphen-sl hyphen-sr hyphen-sv hyphen-no
  hyphen-bg hyphen-af hyphen-be hyphen-th"

# The fuzz build: clang's libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES="clang libclang-rt-14-dev"

# Only the benchmarks compare against these peers.
BENCH_PACKAGES="fluidsynth time bc timidity timgm6mb-soundfont python3 stress-ng"

setup() {
    missing=""
    for p in $PACKAGES ${EXTRA_PACKAGES:-}; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing Debian packages:$missing"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
}

build() {
    dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

# The default bank: Debian's General MIDI SoundFont packed once into the program folder.
packbank() {
    sf2=/usr/share/sounds/sf2/FluidR3_GM.sf2
    out="$BUILD/bin/DAVODezo.csf"
    [ -x "$BUILD/bin/csfpack" ] || return 0
    if [ ! -f "$out" ] || [ "$sf2" -nt "$out" ] || [ "$BUILD/bin/csfpack" -nt "$out" ]; then
        "$BUILD/bin/csfpack" "$sf2" "$out.part" && mv "$out.part" "$out"
    fi
}

demo() {
    song="$ROOT/res/demo/demo.kar"
    if "$BUILD/bin/canzio" --help | grep -q '^  make '; then
        out="$BUILD/demo/demo.mpg"
        mkdir -p "$BUILD/demo"
        "$BUILD/bin/canzio" make "$song" -o "$out"
        echo "Karaoke video: $out"
    else
        [ -f "$song" ] || song="$ROOT/../shared/data/pedrolcl__dmidiplayer/examples__twinkle.kar"
        "$BUILD/bin/canzio" info "$song"
    fi
}

case "${1:-}" in
    build)
        setup; build "$BUILD"; packbank ;;
    demo)
        setup; build "$BUILD"; packbank; demo ;;
    test)
        setup; build "$BUILD"; packbank
        # A second CD+G decoder for the MP3+G tests (they skip without it).
        if command -v npm >/dev/null && [ ! -d "$BUILD/npm/node_modules/cdgraphics" ]; then
            npm install --prefix "$BUILD/npm" --no-audit --no-fund --silent cdgraphics@7.0.0 >/dev/null 2>&1 || true
        fi
        # What a browser MP3+G player reads a zip with (its MP3's tags): the tag tests skip without it.
        if command -v npm >/dev/null && [ ! -d "$BUILD/npm/node_modules/jsmediatags" ]; then
            npm install --prefix "$BUILD/npm" --no-audit --no-fund --silent jsmediatags@3.9.7 jszip@3.10.1 >/dev/null 2>&1 || true
        fi
        cd "$BUILD" && CANZIO_AUDIO=null QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" ;;
    cluster-test)
        setup; build "$BUILD"; packbank
        "$ROOT/contrib/slurm/cluster-test.sh" "$BUILD/bin/canzio" "$ROOT/../shared/data" ;;
    tsan)
        setup; build "$ROOT/build-tsan" -DCANZIO_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
        BUILD="$ROOT/build-tsan" packbank
        cd "$ROOT/build-tsan" && TSAN_OPTIONS="suppressions=$ROOT/tests/support/tsan.supp" CANZIO_AUDIO=null \
            QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" ;;
    sanitize)
        setup; build "$ROOT/build-asan" -DCANZIO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
        BUILD="$ROOT/build-asan" packbank
        cd "$ROOT/build-asan" && CANZIO_AUDIO=null QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" ;;
    fuzz)
        # Every libFuzzer target for SECONDS each (default 10), starting from the seeds in fuzz/seeds
        # (files there for all targets, fuzz/seeds/<target>/ for one); a crash fails the run.
        secs=${2:-10}
        EXTRA_PACKAGES=$FUZZ_PACKAGES setup
        targets=$(cd "$ROOT/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
        CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCANZIO_FUZZ=ON >/dev/null
        # shellcheck disable=SC2086
        cmake --build "$ROOT/build-fuzz" -j "$(nproc)" --target $targets
        for name in $targets; do
            t="$ROOT/build-fuzz/bin/$name"
            corpus="$ROOT/build-fuzz/corpus/$name"
            mkdir -p "$corpus"
            find "$ROOT/fuzz/seeds" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
            if [ -d "$ROOT/fuzz/seeds/$name" ]; then cp -r "$ROOT/fuzz/seeds/$name/." "$corpus/"; fi
            echo "== $name: ${secs} s"
            log="$ROOT/build-fuzz/$name.log"
            if ! (cd "$ROOT/build-fuzz" && "$t" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2048 \
                    -print_final_stats=1 "$corpus" >"$log" 2>&1); then
                tail -n 40 "$log"
                echo "$name failed; the input is in build-fuzz (crash-*, timeout-*, oom-*)" >&2
                exit 1
            fi
            grep -E '^(Done|stat::number_of_executed_units)' "$log" || tail -n 3 "$log"
        done ;;
    bench)
        EXTRA_PACKAGES=$BENCH_PACKAGES setup; build "$BUILD"; packbank
        build "$ROOT/build-bench" -DCANZIO_BENCH=ON -DCANZIO_GUI=OFF -DCANZIO_TESTS=OFF
        "$ROOT/build-bench/bin/bench_outstg"
        "$ROOT/bench/bank/run.sh" "$ROOT/build-bench"
        "$ROOT/bench/render/bench.sh" -c "$BUILD/bin/canzio"
        "$ROOT/bench/batch/bench.sh" -c "$BUILD/bin/canzio"
        "$ROOT/bench/live/run.sh" "$ROOT/build-bench" "$BUILD/bin/DAVODezo.csf"
        "$ROOT/bench/mix/bench.sh" -c "$BUILD/bin/canzio"
        "$ROOT/bench/rectime/bench.sh" "$BUILD"
        "$ROOT/bench/hdvideo/bench.sh" -c "$BUILD/bin/canzio" -m "$ROOT/build-bench/bin/mkass" ;;
    *)
        echo "usage: $0 demo | test | build | sanitize | tsan | bench | fuzz [SECONDS]" >&2; exit 2 ;;
esac
