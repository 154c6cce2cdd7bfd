#pragma once
// A colour as the preferences keep it: calibrated RGB components from 0 to 1; alpha is always 1.

struct PrefsColor {
    float red = 0;
    float green = 0;
    float blue = 0;

    friend bool operator==(const PrefsColor&, const PrefsColor&) = default;
};

constexpr PrefsColor kPrefsBlack{0, 0, 0};
constexpr PrefsColor kPrefsWhite{1, 1, 1};
constexpr PrefsColor kPrefsBlue{0, 0, 1};
constexpr PrefsColor kPrefsLightGrey{0.9f, 0.9f, 0.9f}; // the remote panes' background
constexpr PrefsColor kPrefsSystemGrey{0.5f, 0.5f, 0.5f};
constexpr PrefsColor kPrefsLinkRed{0.47f, 0, 0};
