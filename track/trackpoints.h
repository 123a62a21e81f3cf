// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <vector>

#include "track/compacttext.h"
#include "track/datetime.h"

// 32 bytes, fewer than the shortest point a document can hold (37), and a coordinate on the
// heap takes 4 bytes beside its own, fewer than its attribute's name and quotes: the points
// read from a document take about no more memory than the document.
struct TTrackPoint {
  TCompactText Latitude;   // "lat" attribute as read; empty when missing
  TCompactText Longitude;  // "lon" attribute as read
  TDateTime Time = 0;      // shifted to camera time; never 0 in a list
};

static_assert(sizeof(TTrackPoint) == 32);

// Owning list of points, ascending by Time once loaded.
using TTrackPointList = std::vector<TTrackPoint>;

int CompareTrackPoints(const TTrackPoint& p, const TTrackPoint& q);
// Ascending by exact Time, hence also by CompareTrackPoints; FindPosition relies on it.
void SortTrackPoints(TTrackPointList& points);
// Empties the list and gives its memory back.
void ClearTrackPoints(TTrackPointList& points);
