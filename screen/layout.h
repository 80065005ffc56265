#pragma once
// The colours of the text screen, and the fixed places of the main screen
// that its panel, status area, banner and page count share.

#include "platform/console.h"

#include <cstdint>

constexpr std::uint8_t kAttrPanel = 0x1F;  // white on blue: frame, title, labels, page count, status area
constexpr std::uint8_t kAttrValue = 0x1E;  // yellow on blue: settings values, side-only notice, pass banners
constexpr std::uint8_t kAttrPrompt = 0x0E; // yellow on black: option error boxes, operator prompt
constexpr std::uint8_t kAttrFault = 0x4F;  // white on red: printer fault boxes

// Inside the double frame: the columns between its two sides.
constexpr int kPanelLeft = 2;
constexpr int kPanelWidth = kScreenCols - 2;

// The row under the title, and the row of the Total Pages label, which
// also divides the settings from the status area.
constexpr int kTitleDividerRow = 3;
constexpr int kTotalPagesRow = 9;
constexpr int kTotalPagesLabelCol = 60;
// The count itself, inside the label's blanks.
constexpr int kTotalPagesCol = 74;

// The side-only notice, on the row above the Total Pages divider.
constexpr int kSideNoticeRow = 8;

// The status area fills the rows between that divider and the bottom frame.
constexpr int kStatusTop = kTotalPagesRow + 1;
constexpr int kStatusLines = kScreenRows - kStatusTop;

// The pass banners are written over the bottom frame row.
constexpr int kBannerRow = kScreenRows;
