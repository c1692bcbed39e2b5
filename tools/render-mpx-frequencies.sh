#!/bin/sh
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders docs/mpx-frequencies.png: the spectrum of the FM multiplex that
# polyband-server writes for the sample log (--modulate, 192 kHz, 32-bit
# float, default levels), averaged over the whole minute, with the RDS
# sidebands around 57 kHz enlarged. Installs python3-numpy and
# python3-matplotlib when missing. Commit the result.
# Usage: tools/render-mpx-frequencies.sh [build-dir]
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
server="$build/polyband-server"
[ -x "$server" ] || { echo "render-mpx-frequencies: no $server; build first (make build)" >&2; exit 1; }
sh "$here/tools/install-deps.sh" python3-numpy python3-matplotlib
# Debian's interpreter, which has Debian's numpy and matplotlib.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$server" --modulate "$here/samples/demo.rds" --mpx "$scratch/demo.wav"

MPLBACKEND=Agg "$python" - "$scratch/demo.wav" "$here/docs/mpx-frequencies.png" <<'EOF'
import struct
import sys

import matplotlib.pyplot as plt
import numpy as np

wav, png = sys.argv[1], sys.argv[2]

# The WAV the server wrote: walk the chunks to "fmt " and "data".
with open(wav, "rb") as f:
    data = f.read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAV"
at, rate, samples = 12, None, None
while at + 8 <= len(data):
    cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    body = data[at + 8:at + 8 + size]
    if cid == b"fmt ":
        tag, channels, rate = struct.unpack("<HHI", body[:8])
        assert tag == 3 and channels == 1, "expected mono 32-bit float"
    elif cid == b"data":
        samples = np.frombuffer(body, dtype="<f4").astype(np.float64)
    at += 8 + size + (size & 1)

# Averaged spectrum, Hann window; 0 dB is a sine at full scale.
segment = 16384
window = np.hanning(segment)
count = (len(samples) - segment) // (segment // 2) + 1
power = np.zeros(segment // 2 + 1)
for i in range(count):
    chunk = samples[i * segment // 2:i * segment // 2 + segment]
    power += np.abs(np.fft.rfft(chunk * window)) ** 2
power /= count
level = 10 * np.log10(power * 4 / window.sum() ** 2 + 1e-20)
freq = np.fft.rfftfreq(segment, 1 / rate) / 1000

fig, (full, zoom) = plt.subplots(1, 2, figsize=(11, 4.2), dpi=100,
                                 gridspec_kw={"width_ratios": [3, 2]})
for ax in (full, zoom):
    ax.plot(freq, level, linewidth=0.7, color="#1f4e8c")
    ax.grid(True, linewidth=0.3)
    ax.set_xlabel("frequency (kHz)")
full.set_xlim(0, 80)
full.set_ylim(-130, 0)
full.set_ylabel("level (dB; 0 dB: a sine at full scale; %.1f Hz bins)" % (rate / segment))
full.set_title("polyband-server multiplex: sample log, pilot 9 %, RDS 4 %, silent mono")
full.annotate("pilot 19 kHz", xy=(19, -21), xytext=(24, -12),
              arrowprops={"arrowstyle": "->"})
full.annotate("RDS 57 kHz", xy=(57, -50), xytext=(38, -35),
              arrowprops={"arrowstyle": "->"})
zoom.set_xlim(52, 62)
zoom.set_ylim(-130, -30)
zoom.set_title("RDS: 57 kHz, sidebands to 57 \u00b1 2.4 kHz")
for edge in (57 - 2.375, 57 + 2.375):
    zoom.axvline(edge, color="#b03030", linewidth=0.8, linestyle="--")
zoom.axvline(57, color="#808080", linewidth=0.6, linestyle=":")
zoom.text(57, -36, "suppressed\ncarrier", ha="center", va="top", fontsize=8)
fig.tight_layout()
fig.savefig(png, metadata={"Software": None})
print("render-mpx-frequencies: wrote", png)
EOF
