#!/usr/bin/env python3
"""Sung takes from Festival's diphone voices, graded by vocarine-listen.

The takes of listen_bench come from our own renderer. These come from voices
built from recordings of people speaking (Festival's diphone voices: kal, an
American man, singing English spellings of the syllables; lp and pc, an
Italian woman and man, singing the syllables as written), sung through
Festival's singing mode at pitches we choose. Their consonants, vowels and
the joins between recorded pieces are nothing our renderer makes, so they
check the grader on sound it was not built against.

    bench/diphone_takes.py [--seed N] [--count N] [--listen PROGRAM] [--keep DIR] [--verbose]
                           [--room SECONDS [--direct DB]] [--hum]

Each take: a cell of the bundled files (or one with a repeated note), a key, a
tempo, each note sung in tune or off by a drawn amount (some wrong notes land
on the next note's pitch, some semitone neighbours meet), clean or with noise
at 25 or 15 dB SNR (hiss, or with --hum mains hum). With --room, every take
is heard across a room that rings (a practice room, a microphone an arm's
length away): the slides between notes, a note's tail running under the next
one, and the gaps of repeats filled in. Prints the share of verdicts right and the extra notes,
per condition. Needs festival, festvox-kallpc16k, festvox-italp16k and
festvox-itapc16k, and numpy for --room (scripts/install-deps.sh --tests
installs them).
"""
import argparse
import array
import json
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CELLS = os.path.join(ROOT, 'data', 'cells')

NATURAL = [0, 2, 4, 5, 7, 9, 11]
NAMES = ['do', 're', 'mi', 'fa', 'sol', 'la', 'ti']
FLATS = {1: 'ra', 2: 'me', 4: 'se', 5: 'le', 6: 'te'}
SHARPS = {0: 'di', 1: 'ri', 3: 'fi', 4: 'si', 5: 'li'}
# What the English voice is given to sing each syllable.
ENGLISH = {'do': 'doe', 're': 'ray', 'mi': 'me', 'fa': 'fah', 'sol': 'so', 'la': 'la', 'ti': 'tea',
           'di': 'dee', 'ri': 'ree', 'fi': 'fee', 'si': 'see', 'li': 'lee',
           'ra': 'rah', 'me': 'may', 'se': 'say', 'le': 'lay', 'te': 'tay'}
KEYS = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B']
# name, Festival voice, lowest and highest MIDI key sung, English spellings
VOICES = [('kal, man (English)', 'voice_kal_diphone', 45, 64, True),
          # (Festival's diphone voices crash above about 500 Hz: a low woman's voice.)
          ('lp, woman (Italian)', 'voice_lp_diphone', 53, 67, False),
          ('pc, man (Italian)', 'voice_pc_diphone', 45, 64, False)]
NOISES = [None, 25.0, 15.0]
SCENARIOS = ['plain', 'repeated note', 'wrong onto neighbour', 'detunes meet']
DETUNES = [0, 0, 0, 10, -10, 15, -15, 35, -35, 45, -45, 100, -100, 200, -200]


def syllable(degree, accidental):
    d = degree % 7
    if accidental == 0 and d in FLATS:
        return FLATS[d], -1
    if accidental == 2 and d in SHARPS:
        return SHARPS[d], 1
    return NAMES[d], 0


def read_cells():
    cells = []
    for name in sorted(os.listdir(CELLS)):
        if not name.endswith('.txt'):
            continue
        numbers = [int(t) for t in open(os.path.join(CELLS, name)).read().split()]
        at = 1
        for _ in range(numbers[0]):
            n = numbers[at]
            cells.append([(numbers[at + 1 + 2 * k], numbers[at + 2 + 2 * k]) for k in range(n)])
            at += 1 + 2 * n
    return [c for c in cells if len(c) >= 3]


def verdict(cents):
    size = abs(cents)
    if size <= 25:
        return 'in tune'
    if size > 60:
        return 'wrong'
    return 'flat' if cents < 0 else 'sharp'


def make_take(rng, index, cells):
    voice = VOICES[index % len(VOICES)]
    noise = NOISES[(index // len(VOICES)) % len(NOISES)]
    scenario = SCENARIOS[(index // (len(VOICES) * len(NOISES))) % len(SCENARIOS)]
    lowest, highest = voice[2], voice[3]
    def semitones(note):
        name, step = syllable(*note)
        return NATURAL[note[0] % 7] + 12 * (note[0] // 7) + step

    notes = list(rng.choice(cells))
    while max(map(semitones, notes)) - min(map(semitones, notes)) > highest - lowest - 2:
        notes = list(rng.choice(cells))  # one that fits the voice's range
    if scenario == 'repeated note':
        at = rng.randrange(1, len(notes))
        notes[at] = notes[at - 1]
    written = [(semitones(n), syllable(*n)[0]) for n in notes]
    # A key, and an octave, that put the cell within the voice's range.
    while True:
        key = rng.randrange(12)
        midis = [48 + key + w[0] for w in written]
        while max(midis) > highest:
            midis = [m - 12 for m in midis]
        while min(midis) < lowest:
            midis = [m + 12 for m in midis]
        if max(midis) <= highest:
            break
    detunes = [rng.choice(DETUNES) for _ in midis]
    if scenario == 'repeated note':
        detunes[at] = rng.choice([0, 0, 10, -15, 35, -35])
    elif scenario == 'wrong onto neighbour':
        at = rng.randrange(0, len(midis) - 1)
        # Sung onto the next note's pitch, or near it.
        detunes[at] = (midis[at + 1] - midis[at]) * 100 + rng.choice([0, 0, 10, -10, 20, -20])
        if abs(detunes[at]) < 80:
            detunes[at] = 100 if detunes[at] >= 0 else -100
    elif scenario == 'detunes meet':
        steps = [k for k in range(len(midis) - 1) if abs(midis[k + 1] - midis[k]) in (1, 2)]
        if steps:
            at = rng.choice(steps)
            up = 1 if midis[at + 1] > midis[at] else -1
            detunes[at] = up * rng.choice([35, 40, 45])
            detunes[at + 1] = -up * rng.choice([35, 40, 45])
    bpm = rng.choice([60, 75, 90, 110, 130])
    rests = rng.random() < 0.3
    # Festival sings a syllable given much under 0.4 s as a blip: its
    # consonant takes the time, so such notes were never really sung.
    beats = [rng.choice([b for b in [0.5, 0.75, 1.0, 1.0, 1.5] if b * 60.0 / bpm >= 0.4]) for _ in midis]
    return {'voice': voice, 'noise': noise, 'scenario': scenario, 'notes': notes, 'written': written,
            'midis': midis, 'detunes': detunes, 'bpm': bpm, 'key': KEYS[key], 'rests': rests,
            'beats': beats, 'noiseSeed': rng.randrange(1 << 30)}


def render(take, base):
    voice = take['voice']
    xml = ['<?xml version="1.0"?>',
           '<!DOCTYPE SINGING PUBLIC "-//SINGING//DTD SINGING mark up//EN" "Singing.v0_1.dtd" []>',
           '<SINGING BPM="%d">' % take['bpm']]
    for (_, name), midi, cents, beats in zip(take['written'], take['midis'], take['detunes'], take['beats']):
        hz = 440.0 * 2 ** ((midi + cents / 100.0 - 69) / 12)
        text = ENGLISH[name] if voice[4] else name
        xml.append('<PITCH FREQ="%.2f"><DURATION BEATS="%g">%s</DURATION></PITCH>' % (hz, beats, text))
        if take['rests']:
            xml.append('<REST BEATS="0.25"></REST>')
    xml.append('</SINGING>')
    with open(base + '.xml', 'w') as f:
        f.write('\n'.join(xml) + '\n')
    festival = subprocess.run(['text2wave', '-eval', '(%s)' % voice[1], '-mode', 'singing', base + '.xml', '-o',
                               base + '.voice.wav'], capture_output=True)
    if festival.returncode != 0:
        return 'Festival failed on %s.xml (exit %d)' % (base, festival.returncode)
    with wave.open(base + '.voice.wav') as w:
        rate = w.getframerate()
        data = array.array('h', w.readframes(w.getnframes()))
    if take.get('room'):
        data = through_room(data, rate, take['room'], take['noiseSeed'])
    # A third of full scale at the peak, 0.3 s of room before and after.
    peak = max(1, max(abs(x) for x in data))
    gain = 0.3 * 32767 / peak
    rms = math.sqrt(sum(float(x) * x for x in data) / max(1, len(data))) * gain
    noise = random.Random(take['noiseSeed'])
    sigma = rms * 10 ** (-take['noise'] / 20) if take['noise'] else 0.0
    pad = [0] * int(0.3 * rate)
    sung = pad + list(data) + pad
    if sigma and take.get('hum'):
        # Mains hum: 50 or 60 Hz, up to 0.05 Hz off, its harmonics at 1/h,
        # phases drawn, over a hiss 15 dB under it; as loud as the noise would be.
        mains = noise.choice([50.0, 60.0]) + noise.uniform(-0.05, 0.05)
        phases = [noise.uniform(0, 2 * math.pi) for _ in range(10)]
        power = sum(0.5 / (h * h) for h in range(1, 11))
        hiss = math.sqrt(power) * 10 ** (-15 / 20)
        scale = sigma / math.sqrt(power + hiss * hiss)
        hum = []
        for k in range(len(sung)):
            t = k / rate
            v = noise.gauss(0, hiss)
            for h in range(1, 11):
                v += math.sin(2 * math.pi * mains * h * t + phases[h - 1]) / h
            hum.append(v * scale)
    else:
        hum = [noise.gauss(0, sigma) if sigma else 0.0 for _ in sung]
    out = array.array('h')
    for x, n in zip(sung, hum):
        v = x * gain + n
        out.append(max(-32767, min(32767, int(round(v)))))
    with wave.open(base + '.wav', 'w') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(out.tobytes())
    with open(base + '.txt', 'w') as f:
        f.write('1\n%d %s\n' % (len(take['notes']), ' '.join('%d %d' % n for n in take['notes'])))
    return None


def through_room(data, rate, room, seed):
    """The voice as a microphone hears it across a room that rings: the direct
    sound, then a dense tail of reflections fading by 60 dB over `room[0]`
    seconds, `room[1]` dB below the direct sound in all."""
    import numpy as np
    rt60, direct_db = room
    draws = np.random.default_rng(seed)
    t = np.arange(int(1.2 * rt60 * rate)) / rate
    tail = draws.standard_normal(len(t)) * 10 ** (-3 * t / rt60)
    tail[:int(0.005 * rate)] = 0.0  # the first reflection comes 5 ms after the direct sound
    tail *= 10 ** (-direct_db / 20) / np.sqrt((tail ** 2).sum())
    tail[0] = 1.0
    heard = np.convolve(np.asarray(data, dtype=float), tail)
    heard *= 0.8 * 32767 / max(1e-9, np.abs(heard).max())
    return array.array('h', np.clip(np.round(heard), -32767, 32767).astype(np.int16).tobytes())


def grade(take, base, listen):
    result = subprocess.run([listen, '--json', base + '.wav', base + '.txt', '1', take['key']],
                            capture_output=True, text=True)
    try:
        return json.loads(result.stdout)
    except ValueError:
        return {'error': (result.stdout + result.stderr).strip()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--count', type=int, default=144)
    parser.add_argument('--listen', default=os.path.join(ROOT, 'build', 'tests', 'src', 'app', 'vocarine-listen'))
    parser.add_argument('--keep', help='keep the takes (XML, WAV, cell file) in this folder')
    parser.add_argument('--verbose', action='store_true', help='print every take with a wrong verdict or extra note')
    parser.add_argument('--room', type=float, metavar='SECONDS',
                        help='sing in a room that rings this long (its reverberation time, RT60); needs numpy')
    parser.add_argument('--direct', type=float, default=0.0, metavar='DB',
                        help="with --room, the direct sound this many dB above the room's reflections (default 0)")
    parser.add_argument('--hum', action='store_true',
                        help="the noise of every noisy take is mains hum (50 or 60 Hz and its harmonics), not hiss")
    args = parser.parse_args()
    if not os.access(args.listen, os.X_OK):
        sys.exit('diphone_takes: %s is not built' % args.listen)
    rng = random.Random(args.seed)
    cells = read_cells()
    takes = [make_take(rng, i, cells) for i in range(args.count)]
    if args.room:
        for take in takes:
            take['room'] = (args.room, args.direct)
    if args.hum:
        for take in takes:
            take['hum'] = True
    scratch = None if args.keep else tempfile.TemporaryDirectory(prefix='vocarine-diphone-')
    folder = args.keep or scratch.name
    os.makedirs(folder, exist_ok=True)

    def run(i):
        base = os.path.join(folder, 'take%03d' % (i + 1))
        failed = render(takes[i], base)
        return {'error': failed} if failed else grade(takes[i], base, args.listen)

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        graded = list(pool.map(run, range(len(takes))))

    rows = {}
    confusions = {}
    for i, (take, got) in enumerate(zip(takes, graded)):
        if 'error' in got:
            print('take %d: %s' % (i + 1, got['error']))
            continue
        found = re.search(r'(\d+) extra note', got['summary'])
        extras = int(found.group(1)) if found else 0
        right = 0
        wrong = []
        for j, (note, cents) in enumerate(zip(got['notes'], take['detunes'])):
            truth = verdict(cents)
            if note['verdict'] == truth:
                right += 1
            else:
                confusions[truth + ' as ' + note['verdict']] = confusions.get(truth + ' as ' + note['verdict'], 0) + 1
                wrong.append('%s %+d got %s' % (note['syllable'], cents, note['verdict']))
        noise = 'clean' if take['noise'] is None else '%.0f dB' % take['noise']
        for name in ['all takes', 'voice: ' + take['voice'][0], 'noise: ' + noise, 'scenario: ' + take['scenario'],
                     'with rests' if take['rests'] else 'legato']:
            row = rows.setdefault(name, [0, 0, 0, 0])
            row[0] += 1
            row[1] += len(take['notes'])
            row[2] += right
            row[3] += extras
        if args.verbose and (wrong or extras):
            print('take %d (%s, %s, %s, %d bpm): %s | %s' % (i + 1, take['voice'][0], noise, take['scenario'],
                                                           take['bpm'], '; '.join(wrong), got['summary']))
    room = ', in a room ringing %.2f s with the direct sound %+.0f dB over its reflections' % (args.room, args.direct) \
        if args.room else ''
    room += ', noise: mains hum' if args.hum else ''
    print('Diphone voices: %d takes from seed %d%s, graded by %s' % (len(takes), args.seed, room, args.listen))
    print('| %-32s | takes | notes |  right | extra notes |' % 'condition')
    print('|%s|-------|-------|--------|-------------|' % ('-' * 34))
    rank = ['all', 'voice', 'noise', 'scenario', 'legato', 'with']
    for name in sorted(rows, key=lambda n: rank.index(n.split(':')[0].split(' ')[0])):
        count, notes, right, extras = rows[name]
        print('| %-32s | %5d | %5d | %5.1f%% | %11d |' % (name, count, notes, 100.0 * right / max(1, notes), extras))
    print('\nWrong verdicts (truth as graded):')
    for what, n in sorted(confusions.items(), key=lambda x: -x[1]):
        print('  %-22s %d' % (what, n))
    if scratch:
        scratch.cleanup()


if __name__ == '__main__':
    main()
