/*
 * Maps event codes 0 to 255 to category indexes through a 256-entry table, built on first use from
 * range-list strings, with one row per category. Codes that no row names fall into the other
 * category, which has its own text.
 */
#include "core/notify/EventCategory.h"

#include "core/events/TzEventAdv.h"
#include "core/util/TzStrToIntBlockParser.h"

#include <array>
#include <cstdint>

namespace {

struct CategoryCodes {
    const char16_t *Text;
    const char *Codes; // a range list
};

// The array holds one row for each category except the other category, so row indexes run from 0
// to 17 and index 18 has no row.
const std::array<CategoryCodes, EventCategoryCount - 1> Categories{{
    {u"Взятие", "24, 31, 111, 113, 117, 241, 243"},
    {u"Снятие", "109, 112, 114, 237, 242, 244"},
    {u"Невзятие", "17"},
    {u"Тревожные события", "3, 15, 27, 44, 58, 75-77, 79, 118, 119, 149, 206"},
    {u"Пожарные события", "9, 10, 19, 37, 40, 137-139, 141-148, 150, 151, 220, 221"},
    {u"Нарушение связи", "90, 126, 187, 217, 250"},
    {u"Восстановление связи", "91, 127, 188, 218, 251"},
    {u"Программирование", "84, 249"},
    {u"Нарушение питания", "2"},
    {u"Восстановление питания", "1"},
    {u"Отметка наряда", "223"},
    {u"Сброс прибора", "203"},
    {u"События ДПЛС", "46, 47, 128, 189-191, 201, 224, 225"},
    {u"Неисправности", "23, 33, 36, 38, 41, 45, 121, 122, 135, 165, 202, 204, 205, 211, 212, 214, 215, 222"},
    {u"Восстановление неиспр.", "22, 35, 39, 123, 136, 213"},
    {u"Технологические события", "7, 8, 67, 69-74, 78, 80, 82, 83, 130, 131"},
    {u"События доступа", "25, 26, 28-30, 34, 219, 245, 246"},
    {u"Подмена устройства", "42"},
}};

// Category by code, built once from the table above.
const std::array<int8_t, 256> &categoryTable() {
    // The static is initialized once, on the first call. Every entry starts as the other category,
    // and a code listed in two rows ends up in the later row.
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t;
        t.fill(int8_t(EventCategoryOther));
        for (size_t c = 0; c < Categories.size(); ++c)
            for (int code : TzStrToIntBlockParser::Parse(QString::fromLatin1(Categories[c].Codes)))
                t[size_t(code)] = int8_t(c);
        return t;
    }();
    return table;
}

} // namespace

int EventCategoryOf(int code) {
    // Codes outside the table, such as -1 or 300, are the other category.
    return code >= 0 && code <= 255 ? categoryTable()[size_t(code)] : EventCategoryOther;
}

int EventCategoryOf(const TzEventAdv &event) {
    return EventCategoryOf(event.Code);
}

QString EventCategoryText(int category) {
    // The other category's text is not in the table. Any number below 0 or above 18 gives an empty
    // string.
    if (category == EventCategoryOther) return QStringLiteral("Остальные события");
    if (category < 0 || category >= EventCategoryOther) return {};
    return QString::fromUtf16(Categories[size_t(category)].Text);
}
