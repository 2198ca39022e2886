#include "audio/HumCanceller.h"

#include <algorithm>
#include <cmath>

namespace vocarine {
namespace {

// The mains frequencies of the world's grids ...
constexpr double kMainsHz[] = {50.0, 60.0};
// ... and how far off them the followed frequency may go (grids keep within
// a tenth of this; a sound card's clock adds a little).
constexpr double kMostOffHz = 0.5;
// A block left more than this far above the floor (a factor of energy, 3 dB)
// holds something besides the hum: it is not learnt from.
constexpr double kQuietFactor = 2.0;
// A block left this far under the floor (6 dB) shows that what was learnt
// from before was louder than the hum: learning starts over. So does a block
// heard this far under the waveform learnt.
constexpr double kFreshFactor = 0.25;
// A block is quiet where it leaves no more than this far (40 dB) under the
// hum learnt, whatever the floor.
constexpr double kDeepestFactor = 1e-4;
// The floor follows a quieter block at once, and rises no faster than this,
// so a long held note is never taken for the floor.
constexpr double kFloorRiseDbPerSecond = 1.0;
// The waveform is the plain average of the blocks learnt from, up to this
// many; from then on each new block weighs this share. Long enough that the
// background noise averages far under itself; short enough to follow the
// hum's slow changes.
constexpr uint32_t kBlocksAveraged = 32;
// Until this many are, what a block leaves is the floor: it still falls.
constexpr uint32_t kSettlingBlocks = 8;
// The hum is taken out once the waveform takes the input of quiet blocks
// down by this factor of energy (6 dB), and no longer where it takes it down
// by less than kStopFactor (3 dB).
constexpr double kStartFactor = 4.0;
constexpr double kStopFactor = 2.0;
// The share of each quiet block in the measure of what the waveform takes out.
constexpr double kReductionShare = 1.0 / 8.0;
// A block heard within this factor (1 dB) of the input between notes holds
// little more than the hum and the noise; where taking the waveform out
// leaves more than such a block holds, this many blocks running, the
// waveform is out of step with the hum, and is learnt afresh.
constexpr double kStillFactor = 1.26;
constexpr int kOutOfStepBlocks = 5;
// How far (bins of about a sample) each block is matched against the
// waveform either way: as far as the mains slides under a held note of a few
// seconds, once its pace has been followed.
constexpr int kSearchBins = 4;
// The share of the pace a quiet block's slide tells of that goes into the
// frequency followed.
constexpr double kFrequencyShare = 0.25;

}  // namespace

HumCanceller::Mains::Mains(uint32_t sampleRate, double mainsHz)
    : rate(sampleRate), nominalHz(mainsHz), hz(mainsHz)
{
    const auto bins = static_cast<std::size_t>(std::max(1L, std::lround(sampleRate / mainsHz)));
    waveform.assign(bins, 0.0f);
    samples.reserve(bins);
    positions.reserve(bins);
    before.assign(bins, 0.0);
    after.assign(bins, 0.0);
    riseEachBlock = std::pow(10.0, kFloorRiseDbPerSecond * (static_cast<double>(bins) / sampleRate) / 10.0);
}

HumCanceller::HumCanceller(uint32_t sampleRate)
{
    for (const double hz : kMainsHz) {
        mains_.emplace_back(sampleRate, hz);
    }
}

void HumCanceller::Filter(float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        float s = samples[i];
        for (Mains& m : mains_) {
            s = m.Through(s);
        }
        samples[i] = s;
    }
}

float HumCanceller::Mains::At(double position) const
{
    const std::size_t bins = waveform.size();
    auto bin = static_cast<std::size_t>(position);
    const auto into = static_cast<float>(position - static_cast<double>(bin));
    bin = bin >= bins ? bin - bins : bin;
    const float next = waveform[bin + 1 < bins ? bin + 1 : 0];
    return waveform[bin] + into * (next - waveform[bin]);
}

float HumCanceller::Mains::Through(float sample)
{
    const double bins = static_cast<double>(waveform.size());
    const double position = phase * bins;
    const float left = sample - At(position);
    samples.push_back(sample);
    positions.push_back(position);
    heardEnergy += static_cast<double>(sample) * sample;
    leftEnergy += static_cast<double>(left) * left;
    phase += hz / rate;
    if (phase >= 1.0) {
        phase -= 1.0;
    }
    const bool take = taking;
    if (samples.size() == waveform.size()) {
        EndBlock();
    }
    return take ? left : sample;
}

void HumCanceller::Mains::EndBlock()
{
    const double heard = heardEnergy;
    heardEnergy = 0.0;
    // What the block leaves with the waveform where it matches the block best:
    // under a long note the mains slides a little against the phase followed,
    // and the blocks after it would otherwise never seem quiet.
    double left = leftEnergy;
    leftEnergy = 0.0;
    double lag = 0.0;  // bins
    if (learnt > 0) {
        left = Align(lag);
    }
    if (heard < waveformEnergy * kFreshFactor) {
        // The input fell far under what was learnt: whatever it was (the
        // hum, gone; a steady tone heard from the first moment, taken for
        // it), it is no longer there, and taking it out would put it back.
        learnt = 0;
        taking = false;
    }
    if (floor < 0.0) {
        floor = left;
    }
    if (left < floor * kFreshFactor) {
        learnt = 0;
    }
    // No hum is taken out more than kDeepestFactor under itself: where the
    // input holds nothing else, not even a noise, a slide of a hundredth of a
    // sample would otherwise leave more than the floor and stop the learning.
    const bool quiet = left <= std::max(floor, waveformEnergy * kDeepestFactor) * kQuietFactor;
    floor = quiet && learnt < kSettlingBlocks ? left : std::min(left, floor * riseEachBlock);
    // The input no louder than between notes, and yet taking the waveform out
    // leaves more than the input itself, block after block: it is no longer
    // in step with the hum (the input skipped). Everything is learnt afresh.
    // (A quiet sound under the hum, a ringing note's echo or a soft voice,
    // leaves more than the floor, but less than the input.)
    outOfStep = taking && left > heard && heard <= quietHeard * kStillFactor ? outOfStep + 1 : 0;
    if (outOfStep >= kOutOfStepBlocks) {
        learnt = 0;
        taking = false;
        floor = -1.0;
        outOfStep = 0;
    }
    if (quiet) {
        quietHeard = learnt == 0 ? heard : quietHeard + kReductionShare * (heard - quietHeard);
        if (learnt > 0) {
            Follow(lag);
        }
        const double reduction = heard / std::max(left, 1e-30);
        reductionAverage = learnt == 0 ? reduction : reductionAverage + kReductionShare * (reduction - reductionAverage);
        taking = taking ? reductionAverage >= kStopFactor : reductionAverage >= kStartFactor;
        Learn();
        blocksSinceLearnt = 0;
    }
    ++blocksSinceLearnt;
    samples.clear();
    positions.clear();
}

// The lag (bins, at most kSearchBins either way) at which the waveform matches
// the block best, and what taking it out there leaves of the block. The match
// at a whole number of bins is summed bin by bin: each sample's share of the
// bin below its position and of the bin above.
double HumCanceller::Mains::Align(double& lag)
{
    const std::size_t bins = waveform.size();
    std::fill(before.begin(), before.end(), 0.0);
    std::fill(after.begin(), after.end(), 0.0);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        auto bin = static_cast<std::size_t>(positions[n]);
        const double into = positions[n] - static_cast<double>(bin);
        bin = bin >= bins ? bin - bins : bin;
        before[bin] += samples[n] * (1.0 - into);
        after[bin] += samples[n] * into;
    }
    double match[2 * kSearchBins + 1];
    int best = -kSearchBins;
    for (int d = -kSearchBins; d <= kSearchBins; ++d) {
        double sum = 0.0;
        std::size_t at = (static_cast<std::size_t>(d + static_cast<int>(bins))) % bins;
        for (std::size_t bin = 0; bin < bins; ++bin) {
            const std::size_t next = at + 1 < bins ? at + 1 : 0;
            sum += before[bin] * waveform[at] + after[bin] * waveform[next];
            at = next;
        }
        match[d + kSearchBins] = sum;
        if (sum > match[best + kSearchBins]) {
            best = d;
        }
    }
    lag = best;
    if (best > -kSearchBins && best < kSearchBins) {
        const double below = match[best + kSearchBins - 1];
        const double above = match[best + kSearchBins + 1];
        const double curve = below - 2.0 * match[best + kSearchBins] + above;
        if (curve < 0.0) {
            lag = best + std::clamp(0.5 * (below - above) / curve, -0.5, 0.5);
        }
    }
    const double shift = lag < 0.0 ? lag + static_cast<double>(bins) : lag;
    double left = 0.0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double d = samples[n] - At(positions[n] + shift);
        left += d * d;
    }
    return left;
}

// The block's hum lies `lag` bins into the waveform from where the phase put
// it: the mains is that much further on than the phase followed. The phase
// (and the block, before it is learnt from) takes it up at once, and the
// frequency a share of the pace it tells of.
void HumCanceller::Mains::Follow(double lag)
{
    const double bins = static_cast<double>(waveform.size());
    for (double& p : positions) {
        p += lag;
        p += p < 0.0 ? bins : (p >= bins ? -bins : 0.0);
    }
    const double ahead = lag / bins;  // of a period
    phase += ahead;
    phase -= std::floor(phase);
    const double seconds = static_cast<double>(blocksSinceLearnt) * bins / rate;
    hz = std::clamp(hz + kFrequencyShare * ahead / seconds, nominalHz - kMostOffHz, nominalHz + kMostOffHz);
}

// The block's samples into the waveform, each into the bin nearest its position.
void HumCanceller::Mains::Learn()
{
    ++learnt;
    const float share = 1.0f / static_cast<float>(std::min(learnt, kBlocksAveraged));
    const std::size_t bins = waveform.size();
    std::vector<bool> hit(learnt == 1 ? bins : 0, false);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        auto bin = static_cast<std::size_t>(positions[n] + 0.5);
        bin = bin >= bins ? bin - bins : bin;
        waveform[bin] += share * (samples[n] - waveform[bin]);
        if (!hit.empty()) {
            hit[bin] = true;
        }
    }
    // A first block may miss a bin or two where the mains runs slower than
    // the bins: they take their neighbour's.
    for (std::size_t bin = 0; bin < hit.size(); ++bin) {
        if (!hit[bin]) {
            waveform[bin] = waveform[bin > 0 ? bin - 1 : bins - 1];
        }
    }
    waveformEnergy = 0.0;
    for (const float v : waveform) {
        waveformEnergy += static_cast<double>(v) * v;
    }
}

}  // namespace vocarine
