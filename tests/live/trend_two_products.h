#pragma once
// Two products inspected one after the other, A17 then B22, as the results database hands them
// to the trend: A17 with a spike, a run on one side of its centre and a steady rise put in, and
// one inspection without a mean.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "inspection/measurement.h"

struct Product {
  const char* recipe;
  Criteria criteria;
  std::vector<std::optional<double>> means;
};

inline std::vector<Product> TwoProducts() {
  Product a17{"A17", {100, 10}, {}};
  Product b22{"B22", {150, 15}, {}};
  // A fixed sequence of small steps, with a spike, a run on one side and a steady rise put in.
  std::uint32_t state = 12345;
  const auto noise = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 16) % 800) / 100.0 - 4.0;
  };
  for (int i = 0; i < 40; ++i) {
    double mean = 100.0 + noise();
    if (i == 10) mean = 118.0;
    if (i >= 20 && i < 30) mean = 103.0 + (i % 2);
    if (i >= 30 && i < 37) mean = 95.0 + (i - 30);
    a17.means.push_back(i == 15 ? std::nullopt : std::optional<double>(mean));
  }
  for (int i = 0; i < 30; ++i) b22.means.push_back(150.0 + 2.0 * noise());
  return {a17, b22};
}

inline std::vector<Measurement> RowsOf(const std::vector<Product>& products,
                                       std::chrono::system_clock::time_point end) {
  std::vector<Measurement> rows;
  for (const Product& product : products) {
    for (const std::optional<double>& mean : product.means) {
      Measurement row;
      row.recipe = product.recipe;
      row.criteria = product.criteria;
      row.mean = mean;
      row.verdict = VerdictOf(mean, product.criteria);
      rows.push_back(row);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].time = end - std::chrono::seconds(static_cast<int>(rows.size() - i));
  return rows;
}
