#!/usr/bin/env python3
"""Draws a book of cells no one composed, to check listening on melodies
other than the bundled ones.

    bench/draw_cells.py DIR [--seed N] [--count N]

Writes DIR/drawn.txt: COUNT cells (100 by default) of 2 to 10 notes, steps
and leaps up to a fifth either way, repeated notes, about one note in four
raised or lowered, each cell within an octave. Then, for example:

    build/tests/bench/listen_bench --seed 1 --cells DIR
"""
import argparse
import os
import random

STEPS = [-7, -5, -4, -3, -2, -2, -1, -1, 0, 1, 1, 2, 2, 3, 4, 5, 7]
ACCIDENTALS = [1, 1, 1, 1, 1, 0, 2]  # natural, natural, ..., flat, sharp


def draw(seed, count):
    draws = random.Random(seed)
    cells = []
    while len(cells) < count:
        length = draws.randint(2, 10)
        degree = draws.randint(5, 13)
        notes = []
        for _ in range(length):
            notes.append((degree, draws.choice(ACCIDENTALS)))
            degree = max(3, min(17, degree + draws.choice(STEPS)))
        degrees = [d for d, _ in notes]
        if max(degrees) - min(degrees) <= 7:
            cells.append(notes)
    return cells


def main():
    parser = argparse.ArgumentParser(description=' '.join(__doc__.split('\n\n')[0].split()))
    parser.add_argument('dir')
    parser.add_argument('--seed', type=int, default=7)
    parser.add_argument('--count', type=int, default=100)
    args = parser.parse_args()
    if not 1 <= args.count <= 100:
        parser.error('a book holds 1 to 100 cells')
    os.makedirs(args.dir, exist_ok=True)
    path = os.path.join(args.dir, 'drawn.txt')
    with open(path, 'w') as out:
        cells = draw(args.seed, args.count)
        out.write(f'{len(cells)}\n')
        for notes in cells:
            out.write(f'{len(notes)} ' + ' '.join(f'{d} {a}' for d, a in notes) + '\n')
    print(path)


if __name__ == '__main__':
    main()
