#pragma once

#include <QString>

struct TzEventAdv;

// The kinds of event a web sender forwards or not: the bits of TzWebSender::EventTypes and the
// rows of the web-send page's category list, in this order.
constexpr int EventCategoryCount = 19;
constexpr int EventCategoryOther = 18; // every code no other category names

// The category of an event code of the converter's own protocol (any int: codes outside
// 0..255 are "other").
int EventCategoryOf(int code);
int EventCategoryOf(const TzEventAdv &event);
// The page's text of a category 0..18; empty for another number.
QString EventCategoryText(int category);
