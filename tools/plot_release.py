#!/usr/bin/env python3
"""Plots the level of one held and released note from a CSV that
faithful_levels writes: timidity playing the GUS patch, libopenmpt playing
the default and the faithful XI.

    usage: plot_release.py LEVELS.csv OUT.png [TITLE]
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    rows = list(csv.DictReader(open(sys.argv[1])))
    t = [float(r["seconds"]) for r in rows]
    key_off = float(rows[0]["key_off"])
    fig, ax = plt.subplots(figsize=(8, 4.2), dpi=100)
    for column, label, style in (
        ("timidity", "the patch in timidity", dict(color="black", linewidth=2.2)),
        ("default", "default XI in libopenmpt", dict(color="tab:red", linewidth=1.2)),
        ("faithful", "faithful XI in libopenmpt", dict(color="tab:blue", linewidth=1.2,
                                                       linestyle="--")),
    ):
        ax.plot(t, [float(r[column]) for r in rows], label=label, **style)
    ax.axvline(key_off, color="gray", linewidth=0.8, linestyle=":")
    ax.text(key_off + 0.05, -5, "key off", color="gray")
    ax.set_xlim(0, t[-1])
    ax.set_ylim(-70, 3)
    ax.set_xlabel("seconds")
    ax.set_ylabel("level, dB below the peak (10 ms frames)")
    if len(sys.argv) == 4:
        ax.set_title(sys.argv[3])
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper right")
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
