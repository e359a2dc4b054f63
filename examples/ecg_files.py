#!/usr/bin/env python3
"""Writes the ECG that Debian's scipy ships as ecg.npy and as ecg.csv (time,ecg).

108,000 samples at 360 Hz, in mV, into the current folder: the .npy file as
numpy saves an array, the CSV with a header line and a time column in
seconds, as a recorder or a spreadsheet would write it. Run with Debian's
python3 (numpy and scipy from python3-numpy and python3-scipy):

    /usr/bin/python3 examples/ecg_files.py
"""
import warnings

import numpy as np
import scipy.misc

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    x = scipy.misc.electrocardiogram()  # 108,000 samples at 360 Hz, in mV
np.save("ecg.npy", x)
t = np.arange(len(x)) / 360
np.savetxt("ecg.csv", np.column_stack([t, x]), delimiter=",", fmt="%.6f", header="time,ecg", comments="")
