#pragma once
// Bar charts for the console's overview, drawn here as inline SVG, so the
// page needs no script and no chart library. Every text that goes into the
// markup is escaped; values are whole numbers (counts or hundredths).

#include <cstdint>
#include <string>
#include <vector>

namespace vsrv {
namespace web {

struct ChartSeries {
  std::string name;             // shown in the legend
  std::string cssClass;         // the bars' class: the style sheet colours them
  std::vector<int64_t> values;  // one per label; negative values count as 0
};

struct BarChart {
  std::string id;                   // the svg element's id
  std::string title;                // its accessible name and heading
  std::vector<std::string> labels;  // one per bar, such as "2026-12-13"
  std::vector<ChartSeries> series;  // stacked, the first at the bottom
  bool money = false;               // values are hundredths, shown as 12.34
};

// The chart as an <svg> element. Each bar segment is a <rect> with
// data-label, data-series and data-value, and a <title> for tooltips.
std::string DrawBarChart(const BarChart& chart);

// &, <, >, " and ' as entities.
std::string XmlEscape(const std::string& text);
// The smallest of 1, 2, 5 times a power of ten that is at least `value`
// (at least 1): the top of the value axis.
int64_t NiceCeiling(int64_t value);

}  // namespace web
}  // namespace vsrv
