// Takes mains hum out of the input. A microphone near a charger, a lamp or a
// cheap interface picks up the mains: 50 or 60 Hz, a little off as grids run,
// and a row of its harmonics, the same waveform every period for as long as
// it lasts. Under a low voice those harmonics (100 to 500 Hz) lie right where
// its partials are, and at a quiet onset they hide the voice's period from
// the tracker.
//
// For each mains frequency the canceller keeps one period of the hum's
// waveform, learnt as the average of the input's periods while nothing else
// sounds, and the mains' own frequency, followed from how far each period
// slides against the waveform; it takes the waveform out of every sample, in
// step with the mains. Learning stops while the input stands clearly above
// what is left between notes (a voice, a ringing note, a room's tail), so a
// voice is never learnt: the waveform goes on under it at the mains' pace.
// Unlike notches on the hum's harmonics, nothing rings on after a voice's
// partial sweeps past one. The hum is taken out only where the waveform takes
// the input between notes well down: where there is none, nothing is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vocarine {

class HumCanceller {
public:
    explicit HumCanceller(uint32_t sampleRate);

    // The next `count` samples with the hum taken out, in place.
    void Filter(float* samples, std::size_t count);

private:
    // One mains frequency's hum.
    struct Mains {
        double rate = 0.0;
        double nominalHz = 0.0;
        double hz = 0.0;               // the mains' frequency, as followed
        double phase = 0.0;            // where in its period the mains stands (0 to 1)
        std::vector<float> waveform;   // one period of the hum, as learnt, in bins of about a sample
        std::vector<float> samples;    // the running block's input (a block: about one period)
        std::vector<double> positions; // ... and where in the waveform each fell (bins)
        std::vector<double> before;    // the block summed into the bins, for matching it
        std::vector<double> after;
        double heardEnergy = 0.0;      // the running block's input, summed
        double leftEnergy = 0.0;       // ... and what taking the hum out leaves of it
        double waveformEnergy = 0.0;   // the waveform's, over its period
        double floor = -1.0;           // what blocks without a voice leave (< 0: none yet)
        double riseEachBlock = 1.0;    // how far the floor may rise a block (a factor)
        uint32_t learnt = 0;           // blocks learnt from
        std::size_t blocksSinceLearnt = 1;  // counting this one
        double reductionAverage = 1.0; // how far the waveform takes quiet blocks down
        double quietHeard = 0.0;       // the input of quiet blocks, averaged
        int outOfStep = 0;             // blocks running that show the waveform out of step
        bool taking = false;           // whether the hum is taken out

        Mains(uint32_t sampleRate, double mainsHz);
        float At(double position) const;  // the waveform at a position (0 to twice its bins)
        float Through(float sample);
        void EndBlock();
        double Align(double& lag);
        void Follow(double lag);
        void Learn();
    };
    std::vector<Mains> mains_;
};

}  // namespace vocarine
