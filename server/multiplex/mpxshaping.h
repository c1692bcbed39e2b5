// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef MPXSHAPING_H
#define MPXSHAPING_H

// The RDS data signal of IEC 62106, and the numbers the modulator and the
// demodulator share.
namespace Mpx {

constexpr double Pi = 3.14159265358979323846;
constexpr double PilotHz = 19000.0;
constexpr double SubcarrierHz = 3 * PilotHz;  // phase-locked to the pilot's third harmonic
constexpr double BitRate = SubcarrierHz / 48; // 1187.5 bit/s

// The impulse response of the standard's data-shaping filter half,
// H(f) = cos(pi f td / 4) for f up to 2/td and 0 above (td the bit
// period), at a time of u bit periods from the impulse, times td. The
// transmitter shapes every biphase impulse with it; the demodulator's
// matched filter is the same (the two halves give a raised cosine over
// the half-bit impulses, so that they do not disturb one another).
double shapingResponse(double u);

// How many bit periods either side of its impulse the modulator carries a
// shaped impulse; beyond that it is cut off under a smooth taper.
constexpr int PulseHalfWidth = 8;

// The shaping response cut off beyond PulseHalfWidth under the taper.
double taperedShaping(double u);

// One biphase symbol: a shaped impulse, and the opposite one half a bit
// later, tapered, at u bit periods from the symbol's start.
double symbolResponse(double u);

// The factor that brings the largest peak any bit sequence can reach to 1,
// so that the RDS level is the subcarrier's peak.
double symbolScale();

} // namespace Mpx

#endif // MPXSHAPING_H
