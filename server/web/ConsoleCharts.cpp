/*
 * Draws the console's stacked bar charts as inline SVG text. DrawBarChart sums each bar's
 * segments, picks a rounded axis top with NiceCeiling, and lays bars out in a fixed 640 by 220
 * frame. Every caller-supplied text passes through XmlEscape before it enters the markup.
 */
#include "server/web/ConsoleCharts.h"

#include <algorithm>
#include <cstdio>

namespace vsrv {
namespace web {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 220;
constexpr int kLeft = 80;  // room for the axis labels
constexpr int kRight = 8;
constexpr int kTop = 12;
constexpr int kBottom = 28;  // room for the first and last day
// 640 - 80 - 8 = 552 units of width for the bars.
constexpr int kPlotWidth = kWidth - kLeft - kRight;
// 220 - 12 - 28 = 180 units of height for the bars.
constexpr int kPlotHeight = kHeight - kTop - kBottom;

// Money values are hundredths: 1234 becomes "12.34" and 5 becomes "0.05".
std::string Value(int64_t v, bool money) {
  if (!money) return std::to_string(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(v / 100), static_cast<long long>(v % 100));
  return buf;
}

// Coordinates are written with two decimals.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Tries 1, 2 and 5 times 1, then times 10, 100 and so on. For example, 0 gives 1, 7 gives 10, 37
// gives 50 and 120 gives 200. Near the int64 limit, where the next power could overflow, the value
// itself is returned.
int64_t NiceCeiling(int64_t value) {
  int64_t power = 1;
  for (;;) {
    for (int64_t step : {1, 2, 5}) {
      if (step * power >= value) return step * power;
    }
    if (power > INT64_MAX / 100) return value;
    power *= 10;
  }
}

std::string DrawBarChart(const BarChart& chart) {
  size_t bars = chart.labels.size();
  // Only negative values are clamped to zero, and values past the last label are ignored, so each
  // total is the height of the bar's whole stack.
  std::vector<int64_t> totals(bars, 0);
  for (const auto& s : chart.series) {
    for (size_t i = 0; i < bars && i < s.values.size(); ++i) totals[i] += std::max<int64_t>(0, s.values[i]);
  }
  // The top is always at least 1, so dividing by it below never divides by zero.
  int64_t top = NiceCeiling(totals.empty() ? 0 : *std::max_element(totals.begin(), totals.end()));
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" id=\"" + XmlEscape(chart.id) +
                    "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                    "\" role=\"img\" aria-label=\"" + XmlEscape(chart.title) + "\" data-top=\"" + std::to_string(top) +
                    "\">";
  svg += "<title>" + XmlEscape(chart.title) + "</title>";
  // Grid lines at the top, the middle and zero; the top and zero labelled.
  for (int part = 0; part <= 2; ++part) {
    // The lines fall at y 12, 102 and 192 for parts 0, 1 and 2.
    double y = kTop + kPlotHeight * part / 2.0;
    svg += "<line class=\"grid\" x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kWidth - kRight) +
           "\" y1=\"" + Num(y) + "\" y2=\"" + Num(y) + "\"/>";
    if (part == 1) continue;  // half of an odd top is no whole number
    svg += "<text class=\"axis\" x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + Num(y + 4) +
           "\" text-anchor=\"end\">" + XmlEscape(Value(part == 0 ? top : 0, chart.money)) + "</text>";
  }
  if (bars > 0) {
    // Each bar gets an equal slot and fills 80% of it, centred. With 30 bars the slot is 18.4, the
    // bar is 14.72 wide and starts 1.84 into its slot.
    double slot = static_cast<double>(kPlotWidth) / static_cast<double>(bars);
    double width = std::max(1.0, slot * 0.8);
    for (size_t i = 0; i < bars; ++i) {
      double x = kLeft + slot * static_cast<double>(i) + (slot - width) / 2;
      double base = kTop + kPlotHeight;
      for (const auto& s : chart.series) {
        int64_t v = i < s.values.size() ? std::max<int64_t>(0, s.values[i]) : 0;
        // Heights scale against the rounded top, not the largest total, so the tallest stack can
        // stop short of the top line.
        double h = static_cast<double>(kPlotHeight) * static_cast<double>(v) / static_cast<double>(top);
        // Each series starts where the one below it ended, which stacks the first series at the
        // bottom.
        base -= h;
        svg += "<rect class=\"" + XmlEscape(s.cssClass) + "\" x=\"" + Num(x) + "\" y=\"" + Num(base) + "\" width=\"" +
               Num(width) + "\" height=\"" + Num(h) + "\" data-label=\"" + XmlEscape(chart.labels[i]) +
               "\" data-series=\"" + XmlEscape(s.name) + "\" data-value=\"" + std::to_string(v) + "\"><title>" +
               XmlEscape(chart.labels[i] + " " + s.name + ": " + Value(v, chart.money)) + "</title></rect>";
      }
    }
    // Only the first and last labels are drawn under the axis; the rest appear in each segment's
    // tooltip.
    svg += "<text class=\"axis\" x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kHeight - 8) + "\">" +
           XmlEscape(chart.labels.front()) + "</text>";
    svg += "<text class=\"axis\" x=\"" + std::to_string(kWidth - kRight) + "\" y=\"" + std::to_string(kHeight - 8) +
           "\" text-anchor=\"end\">" + XmlEscape(chart.labels.back()) + "</text>";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace web
}  // namespace vsrv
