/*
 * Implements date! values: calendar arithmetic, field access, math, parsing, printing and
 * comparison. A cell holds a packed word (local calendar date, zone, has-time flag) and a double,
 * the UTC seconds counted from midnight of that local date, so it may be negative or exceed a day.
 * Changes turn the packed date into a day number, adjust it and pack it again. Where the time or
 * zone may move the date, normalize_time first brings the local time of day back within one day,
 * and packing raises math/overflow for a year out of range.
 */
#include "datatypes/date.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "datatypes/block.hpp"
#include "datatypes/file.hpp"
#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/simple.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/time.hpp"
#include "datatypes/word.hpp"
#include "foundation/fire.hpp"
#include "foundation/frame.hpp"
#include "foundation/mold.hpp"
#include "foundation/platform/os.hpp"
#include "foundation/registry.hpp"
#include "foundation/support.hpp"
#include "interpreter/actions.hpp"
#include "interpreter/stack.hpp"
#include "io/lexer_values.hpp"
#include "io/random.hpp"

namespace kro::date {

// A null pointer here, or a null answer from the call, makes month_name fall back to the English
// names.
const Cell* (*locale_months)() = nullptr;

namespace {

constexpr double DAY = 86400.0;

Cell datatype_of(Type t) { return Cell{uint32_t(TYPE_DATATYPE), uint32_t(t), 0, 0}; }
Cell plain_word(const char* name) { return Cell{uint32_t(TYPE_WORD), 0, uint32_t(symbol::make(name)), uint32_t(-1)}; }

[[noreturn]] void overflow() { fire("math", "overflow"); }

// C++ division truncates toward zero; this rounds down, so that days and months before an origin
// fall in the right period: floor_div(-1, 12) is -1 where -1 / 12 is 0.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Counts days from 1 March of year 0, which is day 0. Years start in March so that the leap day
// comes last, and January and February (mp 10 and 11) count with the year before. The month term
// follows the pattern of 31 and 30 days: April, mp 1, gives 311 / 10 = 31. The day is added
// linearly, so day 0 or day 32 rolls into the neighbouring month.
constexpr int64_t day_number(int64_t year, int64_t month, int64_t day) {
    int64_t mp = floor_mod(month + 9, 12);
    int64_t yp = year - mp / 10;
    return 365 * yp + floor_div(yp, 4) - floor_div(yp, 100) + floor_div(yp, 400) + (mp * 306 + 5) / 10 + (day - 1);
}

// With yp 1969 and mp 10 this is 718685 + 492 - 19 + 4 + 306 = 719468.
constexpr int64_t EPOCH_DAYS = day_number(1970, 1, 1);

// The calendar date of a day number; false when its year leaves the packed range.
bool civil(int64_t g, int32_t& year, int32_t& month, int32_t& day) {
    // Checking first keeps the narrowing casts below in range and leaves the outputs untouched on
    // failure.
    if (g < day_number(MIN_YEAR, 1, 1) || g > day_number(MAX_YEAR, 12, 31)) return false;
    // The inverse of day_number, working in eras of 400 years or 146097 days. Day 719468 gives era
    // 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January 1970.
    int64_t era = floor_div(g, 146097);
    int64_t doe = g - era * 146097;
    // Leap days are taken out before dividing by 365. The last term matters on the final day of an
    // era only: without it doe 146096 would give year 400 instead of 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = int32_t(doy - (153 * mp + 2) / 5 + 1);
    month = int32_t(mp < 10 ? mp + 3 : mp - 9);
    year = int32_t(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return true;
}

// Start of ISO week 1 of a year and the weekday (1-7) of its 1 January.
int64_t iso_week_start(int32_t year, int32_t* jan_first_weekday) {
    int64_t j = day_number(year, 1, 1);
    // b is 0 for Monday. Week 1 holds the year's first Thursday, so a year opening on Monday to
    // Thursday starts it on or before 1 January, and a later weekday moves it to the next Monday.
    // 1 January 2021 is a Friday, b is 4, and week 1 begins on 4 January.
    int64_t b = floor_mod(j + 2, 7);
    if (jan_first_weekday) *jan_first_weekday = int32_t(b + 1);
    return b < 4 ? j - b : j - b + 7;
}

// Adds the zone offset back to the stored seconds: 10:00+02:00 is held as 28800 and answers 36000.
// A date without a time answers 0, so callers can take an hour or minute from it without a test.
double local_time(const Cell* d) {
    uint32_t p = packed_of(d);
    return has_time(p) ? time_of(d) + zone_seconds(zone_of(p)) : 0.0;
}

// Replaces the calendar date and keeps zone and has-time flag. The stored seconds need no change,
// because they count from whichever local date is packed.
void repack(Cell* d, int64_t days) { d->data1 = days_to_date(days, zone_of(d->data1), has_time(d->data1)); }

// Stores a time of day (local when asked) with day carry, has-time set.
void store_time(Cell* d, double t, bool local) {
    uint32_t p = packed_of(d);
    uint32_t zone = zone_of(p);
    // A local 1:00 at +02:00 becomes 3600 - 7200 = -3600. normalize_time leaves it negative on the
    // same date, because the local hour is within the day.
    if (local) t -= zone_seconds(zone);
    int64_t days = normalize_time(date_to_days(p), t, zone);
    d->data1 = days_to_date(days, zone, true);
    d->set_float(t);
}

}  // namespace

// ---- calendar ------------------------------------------------------------------------------

int32_t zone_seconds(uint32_t zone) {
    // Bits 2 to 5 hold the hours, bits 0 and 1 the quarter hours, and one sign bit covers both.
    // The value 22 is 5 hours and 2 quarters: 18000 + 1800 = 19800 seconds.
    int32_t s = int32_t((zone >> 2) & 0xF) * 3600 + int32_t(zone & 3) * 900;
    return (zone & ZONE_SIGN) ? -s : s;
}

uint32_t zone_bits(bool negative, int32_t hours, int32_t minutes) {
    // Hours are cut to four bits and minutes drop to the quarter below (50 becomes 45), so a
    // caller that must not lose anything has to check first. Both are magnitudes, with the sign
    // apart, so that -0:30 can be expressed.
    uint32_t z = ((uint32_t(hours) & 0xF) << 2) | (uint32_t(minutes / 15) & 3);
    if (negative && z) z |= ZONE_SIGN;  // no "-00:00"
    return z;
}

uint32_t pack(int32_t year, int32_t month, int32_t day, uint32_t zone, bool with_time) {
    // The year takes the bits from 17 up, where too large a value would lose its high bits, so it
    // is checked. Month and day are only masked and must be valid already.
    if (year < MIN_YEAR || year > MAX_YEAR) overflow();
    return (uint32_t(year) << 17) | (with_time ? HAS_TIME : 0) | ((uint32_t(month) & 0xF) << 12) |
           ((uint32_t(day) & 0x1F) << 7) | (zone & ZONE_MASK);
}

bool leap_year(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t days_in_month(int32_t year, int32_t month) {
    static const int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Answering 0 for an invalid month also keeps the table index in bounds.
    if (month < 1 || month > 12) return 0;
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

int64_t days_of(int32_t year, int32_t month, int32_t day) { return day_number(year, month, day); }

int64_t date_to_days(uint32_t p) { return day_number(year_of(p), month_of(p), day_of(p)); }

uint32_t days_to_date(int64_t days, uint32_t zone, bool with_time) {
    int32_t y, m, d;
    if (!civil(days, y, m, d)) overflow();
    return pack(y, m, d, zone, with_time);
}

// Monday is 1 and Sunday 7; day 0 of the count was a Wednesday, hence the + 2. For 1 January 1970,
// 719470 mod 7 is 3, which gives 4, a Thursday.
int32_t weekday(int64_t days) { return int32_t(floor_mod(days + 2, 7) + 1); }

int64_t jan_first_days(uint32_t p) { return day_number(year_of(p), 1, 1); }

int32_t year_day(uint32_t p) { return int32_t(date_to_days(p) - jan_first_days(p) + 1); }

int32_t iso_week(uint32_t p) {
    int64_t g = date_to_days(p);
    int32_t year = year_of(p), w = 0;
    int64_t s = iso_week_start(year, &w);
    if (g < s) {
        // the last week of the year before
        if (w == 5) return 53;
        // Here 1 January is a Friday, Saturday or Sunday. After a Saturday the old year has 53
        // weeks only if it was a leap year, as it then began on a Thursday: 1 January 2005 answers
        // 53, 1 January 2022 answers 52.
        if (w == 6) return leap_year(year - 1) ? 53 : 52;
        return 52;
    }
    // The last days of December can belong to week 1 of the next year, as 30 December 2019 does.
    int64_t next = iso_week_start(year + 1, nullptr);
    return g < next ? int32_t((g - s) / 7 + 1) : 1;
}

int32_t sunday_week(uint32_t p) {
    int64_t e = floor_mod(jan_first_days(p) + 3, 7);  // 0: 1 January is a Sunday
    int64_t yd = year_day(p);
    // Week 1 runs from 1 January to the first Saturday and may be short. In 1970 e is 4, so 1 to 3
    // January are week 1, and 4 January gives (4 + 4 - 1) / 7 + 1 = 2.
    return yd <= 7 - e ? 1 : int32_t((yd + e - 1) / 7 + 1);
}

// Moves whole days from t to the day count until t plus the zone offset lies from 0 up to, but not
// including, 86400; t itself stays UTC. At zone 0, 90000 seconds become one day more and 3600, and
// -3600 becomes one day less and 82800. t changes in place, so callers must store both results.
int64_t normalize_time(int64_t days, double& t, uint32_t zone) {
    double z = zone_seconds(zone) / 3600.0;
    double hours = std::trunc(t / 3600.0 + z);
    double k = std::trunc(hours / 24.0);
    // beyond this many days no date can be packed anyway
    if (!(std::fabs(k) < 1e9)) overflow();
    // The negated comparison above also stops NaN and infinity, for which this cast would be
    // undefined.
    days += int64_t(k);
    t -= k * DAY;
    // k was truncated toward zero, so a negative local time can be left over and borrows one more
    // day.
    if (z * 3600.0 + t < 0.0) {
        days -= 1;
        t += DAY;
    }
    // a local time a hair before midnight may round up to it as the day is added
    if (z * 3600.0 + t >= DAY) {
        days += 1;
        t -= DAY;
    }
    return days;
}

// ---- cells ------------------------------------------------------------------------------

Cell* make_at(Cell* c, uint32_t packed, double time) {
    *c = make(packed, time);
    return c;
}

Cell* push(uint32_t packed, double time) { return make_at(stack::push_cell(), packed, time); }

Cell* make_in(Cell* blk, uint32_t packed, double time) { return make_at(block::add_cell(blk), packed, time); }

Cell* make_at_fields(Cell* c, int32_t year, int32_t month, int32_t day, double time, int32_t zone_hours,
                     int32_t zone_minutes, bool with_time, double seconds) {
    // The fields are local: the date is packed as given and only the seconds are shifted by the
    // zone. Nothing is carried, so the time must already lie within the day. Either zone part may
    // bear the minus, which lets 0 hours and -30 minutes mean -0:30.
    bool negative = zone_hours < 0 || zone_minutes < 0;
    uint32_t zone = zone_bits(negative, std::abs(zone_hours), std::abs(zone_minutes));
    uint32_t p = pack(year, month, day, zone, with_time);
    // When time is a whole number of seconds the difference is exact, so adding seconds last
    // leaves a single rounding for the fraction.
    return make_at(c, p, with_time ? time - zone_seconds(zone) + seconds : 0.0);
}

Cell* make_at_hms(Cell* c, int32_t year, int32_t month, int32_t day, int32_t hours, int32_t minutes, int32_t seconds,
                  int32_t nanoseconds) {
    double t = double(hours) * 3600.0 + double(minutes) * 60.0 + double(seconds) + double(nanoseconds) * 1e-9;
    // The fields are taken as UTC, and a sum that reaches midnight carries into the next day.
    int64_t days = normalize_time(days_of(year, month, day), t, 0);
    return make_at(c, days_to_date(days, 0, true), t);
}

// Lands on the Monday of the week, whatever weekday the date had. Week 1 can begin in the year
// before: for 2020 it gives 30 December 2019.
void set_isoweek(Cell* d, int32_t n) { repack(d, iso_week_start(year_of(d->data1), nullptr) + 7 * (int64_t(n) - 1)); }

void set_weekday(Cell* d, int32_t n) {
    int64_t g = date_to_days(d->data1);
    // g less its weekday offset is the Monday of its week. Numbers outside 1 to 7 run on into
    // other weeks: 8 is the next Monday, 0 the Sunday before.
    repack(d, g + (int64_t(n) - 1) - floor_mod(g + 2, 7));
}

void set_yearday(Cell* d, int32_t n) { repack(d, jan_first_days(d->data1) + int64_t(n) - 1); }

// ---- fields -----------------------------------------------------------------------------

namespace {

// The position plus one is the field number in get_field and set_field, so the order must match
// their cases. The count of 14 is repeated in field_index, eval_path and pick.
const char* const FIELD_NAMES[] = {"date",    "year",    "month",    "day",  "zone",    "time",
                                   "hour",    "minute",  "second",   "weekday", "yearday", "timezone",
                                   "week",    "isoweek"};

int32_t whole_arg(const Cell* value) {
    if (!value->is(TYPE_INTEGER)) fire("script", "invalid-arg", value);
    return integer::get(value);
}

void set_month(Cell* d, int32_t m) {
    uint32_t p = d->data1;
    // Months outside 1 to 12 carry into the year: 0 is December of the year before, 13 January of
    // the next. The day is kept and may roll over, so 31 January set to month 2 becomes 2 March in
    // a leap year and 3 March otherwise.
    int64_t y = int64_t(year_of(p)) + floor_div(int64_t(m) - 1, 12);
    int64_t month = floor_mod(int64_t(m) - 1, 12) + 1;
    if (y < MIN_YEAR || y > MAX_YEAR) overflow();
    repack(d, day_number(y, month, day_of(p)));
}

// With keep_moment the instant stays and the local clock moves; without it the local clock stays
// and the instant moves. 10:00 UTC set to +02:00 becomes 12:00+02:00 in the first case and
// 10:00+02:00, which is 8:00 UTC, in the second. Either way a plain date gains a time.
void set_zone(Cell* d, const Cell* value, bool keep_moment) {
    bool negative;
    int32_t hours, minutes;
    if (value->is(TYPE_INTEGER)) {
        // The remainder fits the four hour bits and keeps the sign: 18 becomes 2, -18 becomes -2.
        hours = integer::get(value) % 16;
        negative = hours < 0;
        hours = std::abs(hours);
        minutes = 0;
    } else if (value->is(TYPE_TIME)) {
        // the sign of the offset, also for offsets under an hour (-0:30)
        double r = std::fmod(time::get(value), 57600.0);
        negative = r < 0.0;
        hours = std::abs(time::get_hours(r));
        minutes = time::get_minutes(r);
    } else {
        fire("script", "invalid-arg", value);
    }
    uint32_t zone = zone_bits(negative, hours, minutes);
    uint32_t p = packed_of(d);
    if (keep_moment) {
        double t = time_of(d);
        int64_t days = normalize_time(date_to_days(p), t, zone);
        d->data1 = days_to_date(days, zone, true);
        d->set_float(t);
        return;
    }
    // Read before data1 changes, because local_time applies the zone packed in the date.
    double local = local_time(d);
    d->data1 = (p & ~ZONE_MASK) | zone | HAS_TIME;
    d->set_float(local - zone_seconds(zone));
}

}  // namespace

int32_t field_index(const Cell* word) {
    if (!word::any_word_type(word->type())) return -1;
    int32_t id = int32_t(word->data2);
    for (int32_t i = 0; i < 14; i++)
        if (symbol::same_word(id, symbol::make(FIELD_NAMES[i]))) return i + 1;
    // A second name for yearday, kept out of the table so that it takes no field number of its
    // own.
    if (symbol::same_word(id, symbol::make("julian"))) return 11;
    return -1;
}

Cell get_field(const Cell* d, int32_t field) {
    uint32_t p = packed_of(d);
    switch (field) {
        case 1: return make(pack(year_of(p), month_of(p), day_of(p), 0, false), 0.0);
        case 2: return integer::make(year_of(p));
        case 3: return integer::make(month_of(p));
        case 4: return integer::make(day_of(p));
        case 5:
        // Without a time there is no zone or time to show and the answer is none, while hour,
        // minute and second below are worked out from 0.
        case 12: return has_time(p) ? time::make(zone_seconds(zone_of(p))) : none::value;
        case 6: return has_time(p) ? time::make(local_time(d)) : none::value;
        case 7: return integer::make(time::get_hours(local_time(d)));
        case 8: return integer::make(time::get_minutes(local_time(d)));
        case 9: return floatx::make(time::get_seconds(local_time(d)));
        case 10: return integer::make(weekday(date_to_days(p)));
        case 11: return integer::make(year_day(p));
        case 13: return integer::make(sunday_week(p));
        case 14: return integer::make(iso_week(p));
        default: rt_error::no_switch_match();
    }
}

Cell* push_field(const Cell* d, int32_t field) {
    Cell v = get_field(d, field);
    return stack::push(&v);
}

void set_field(Cell* d, int32_t field, const Cell* value) {
    // p is the packed word before the change. The cases check the argument and the range before
    // they write to d, so a refused value leaves the date as it was.
    uint32_t p = packed_of(d);
    switch (field) {
        case 1: {
            if (!value->is(TYPE_DATE)) fire("script", "invalid-arg", value);
            // only the calendar date changes: a date-time keeps its time of day and zone
            uint32_t q = (packed_of(value) & ~ZONE_MASK) | zone_of(p) | (p & HAS_TIME);
            d->data1 = q;
            if (!has_time(q)) d->set_float(0.0);
            return;
        }
        // 29 February moved to a year without one becomes 1 March.
        case 2: repack(d, days_of(whole_arg(value), month_of(p), day_of(p))); return;
        case 3: set_month(d, whole_arg(value)); return;
        // Counting from day 0 of the month lets any number carry: 0 is the last day of the month
        // before, and 32 in January is 1 February.
        case 4: repack(d, days_of(year_of(p), month_of(p), 0) + whole_arg(value)); return;
        case 5: set_zone(d, value, false); return;
        case 6:
            if (value->is(TYPE_NONE)) {
                d->data1 = p & ~HAS_TIME;
                d->set_float(0.0);
                return;
            }
            if (!value->is(TYPE_TIME)) fire("script", "invalid-arg", value);
            store_time(d, time::get(value), true);
            return;
        case 7: {
            // hours from the local midnight, the minutes and seconds kept: hour -1
            // is 23:mm:ss of the day before, as hour 25 is 1:mm:ss of the next
            double t = local_time(d);
            // For 10:30 and hour 25 this is 90000 + 1800 = 91800, which store_time turns into 1:30
            // on the next day.
            store_time(d, double(whole_arg(value)) * 3600.0 + (t - std::floor(t / 3600.0) * 3600.0), true);
            return;
        }
        case 8:
        case 9:
            // the field changes in the local time of day, which is then stored as UTC
            store_time(d, time::set_field(local_time(d), field - 6, value), true);
            return;
        case 10: {
            int32_t n = whole_arg(value);
            int64_t g = date_to_days(p);
            repack(d, g + (int64_t(n) - 1) - floor_mod(g + 2, 7));
            return;
        }
        case 11: repack(d, jan_first_days(p) + int64_t(whole_arg(value)) - 1); return;
        case 12: set_zone(d, value, true); return;
        case 13: {
            int64_t n = whole_arg(value);
            int64_t s = jan_first_days(p);
            // Week 2 and later land on their Sunday; week 1 or less gives 1 January, since a
            // Sunday for it could lie in the year before. In 1970 week 2 is s + 14 - 4 - 7 = s +
            // 3, 4 January.
            repack(d, n > 1 ? s + 7 * n - floor_mod(s + 3, 7) - 7 : s);
            return;
        }
        case 14: {
            int64_t n = whole_arg(value);
            repack(d, iso_week_start(year_of(p), nullptr) + 7 * (n - 1));
            return;
        }
        default: rt_error::no_switch_match();
    }
}

// ---- measures and arithmetic ------------------------------------------------------------

Cell* difference(Cell* a, const Cell* b) {
    // The dates are local, but each time counts UTC seconds from its own date's midnight, so days
    // and seconds together give the true distance between any two zones.
    double days = double(date_to_days(packed_of(a)) - date_to_days(packed_of(b)));
    *a = time::make(days * DAY + (time_of(a) - time_of(b)));
    return a;
}

void do_math(int32_t op) {
    // Both operands are read from the stack, and the result replaces the left one: a date, or an
    // integer number of days when a date is subtracted from a date.
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    if (op != integer::OP_ADD && op != integer::OP_SUBTRACT) {
        Cell w = plain_word(op == integer::OP_MULTIPLY ? "multiply" : op == integer::OP_DIVIDE ? "divide" : "remainder");
        Cell dt = datatype_of(TYPE_DATE);
        fire("script", "not-related", &w, &dt);
    }
    int64_t n = 0;
    double seconds = 0.0;
    bool with_time = false, dates = false;
    switch (right->type()) {
        case TYPE_INTEGER: n = integer::get(right); break;
        case TYPE_TIME:
            seconds = time::get(right);
            // Adding or subtracting a time gives a plain date a time, even when the seconds come
            // to zero.
            with_time = true;
            break;
        case TYPE_DATE:
            if (op == integer::OP_ADD) {
                Cell w = plain_word("add");
                Cell dt = datatype_of(TYPE_DATE);
                fire("script", "not-related", &w, &dt);
            }
            n = date_to_days(packed_of(right));
            seconds = time_of(right);
            dates = true;
            break;
        default: {
            Cell dt = datatype_of(right->type());
            fire("script", "invalid-type", &dt);
        }
    }
    uint32_t p = packed_of(left);
    int64_t days = date_to_days(p);
    double t = time_of(left);
    if (op == integer::OP_ADD) {
        days += n;
        t += seconds;
    } else {
        days -= n;
        t -= seconds;
    }
    uint32_t zone = zone_of(p);
    // a count of days between two moments is whole days of their distance: the
    // first date's zone would shift it, and a zone west of UTC lost a day
    days = normalize_time(days, t, dates ? 0 : zone);
    // The leftover time is dropped, so the count rounds down. 2 January 0:00 less 1 January 12:00
    // is 1 day and -43200 seconds, which normalizes to 0 days; the reverse gives -1.
    if (dates) {
        if (days < INT32_MIN || days > INT32_MAX) overflow();
        *left = integer::make(int32_t(days));
        return;
    }
    *left = make(days_to_date(days, zone, has_time(p) || with_time), t);
}

int32_t to_epoch(const Cell* d) {
    // whole seconds rounded half up, also before the zone's midnight (a negative time)
    double t = std::floor(time_of(d) + 0.5);
    double s = double(date_to_days(packed_of(d)) - EPOCH_DAYS) * DAY + t;
    // The answer must fit a signed 32-bit count, which ends on 19 January 2038.
    if (!(s >= -2147483648.0 && s <= 2147483647.0)) overflow();
    return int32_t(s);
}

Cell* now(Cell* out, const NowOptions& o) {
    // Counts the refinements that choose what is answered; utc is left out, as it only changes the
    // zone. One may be given, or time together with precise.
    int picked = o.year + o.month + o.day + o.time + o.zone + o.date + o.weekday + o.yearday + o.precise;
    if (picked > 1 && !(picked == 2 && o.time && o.precise)) fire("script", "bad-refines");
    platform::Clock c = platform::read_clock();
    // Splits the clock into a UTC day and second, rounding down for times before 1970;
    // normalize_time then finds the local day. 23:30 UTC at +02:00 gives the next date with t at
    // -1800, shown as 1:30.
    int64_t days = floor_div(c.seconds, 86400) + EPOCH_DAYS;
    double t = double(floor_mod(c.seconds, 86400));
    if (o.precise) t += double(c.nanoseconds) / 1e9;
    uint32_t zone = o.utc ? 0 : platform::zone_bits(c.zone_minutes);
    days = normalize_time(days, t, zone);
    Cell d = make(days_to_date(days, zone, true), t);
    int32_t field = o.date ? 1 : o.year ? 2 : o.month ? 3 : o.day ? 4 : o.zone ? 5 : o.time ? 6 : o.weekday ? 10 : 0;
    if (o.yearday) *out = integer::make(year_day(d.data1));
    else if (field) *out = get_field(&d, field);
    else *out = d;
    return out;
}

// ---- literals ---------------------------------------------------------------------------

namespace {

// A cursor that tests end before each read, so the text needs no terminator. take moves only on a
// match, but digits and fixed stay past what they read even when it is too short, so a failed
// fixed must end the parse.
struct Scan {
    const uint8_t* p;
    const uint8_t* end;

    bool at(char c) const { return p < end && *p == uint8_t(c); }
    bool take(char c) {
        if (!at(c)) return false;
        p++;
        return true;
    }
    bool digit() const { return p < end && *p >= '0' && *p <= '9'; }
    // Up to max digits; answers how many were read (0: none).
    int digits(int64_t& v, int max) {
        int n = 0;
        v = 0;
        // The cap prevents overflow: callers ask for 9 digits at most, which also fit the later
        // casts to int32_t.
        while (n < max && digit()) {
            v = v * 10 + (*p++ - '0');
            n++;
        }
        return n;
    }
    // Exactly n digits.
    bool fixed(int64_t& v, int n) { return digits(v, n) == n; }
};

struct Literal {
    int64_t year = 0, month = 0, day = 0;
    bool has_time = false;
    int64_t hours = 0, minutes = 0;
    double seconds = 0.0;
    int64_t zone_hours = 0, zone_minutes = 0;
    bool zone_negative = false;
};

// Seconds: digits, optionally "." and more digits.
bool scan_seconds(Scan& s, double& out) {
    const uint8_t* start = s.p;
    while (s.digit()) s.p++;
    if (s.p == start) return false;
    if (s.take('.'))
        while (s.digit()) s.p++;
    if (s.p - start > 40) return false;
    int32_t rest = 0;
    out = floatx::parse(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(s.p), 0, &rest);
    return rest == 0;
}

// "Z", or "+"/"-" with two-digit hours, an optional ":" and two-digit minutes;
// nothing at all is no zone.
bool scan_zone(Scan& s, Literal& f) {
    // "Z" and a missing zone both leave the zone fields at 0. Text that is no zone is not refused
    // here but by the caller's test that the end was reached.
    if (s.take('Z') || s.take('z')) return true;
    if (!s.at('+') && !s.at('-')) return true;
    f.zone_negative = *s.p++ == '-';
    if (!s.fixed(f.zone_hours, 2)) return false;
    bool colon = s.take(':');
    // A colon commits to minutes: +05, +0530 and +05:30 pass, while +05: fails.
    if (s.digit() || colon) return s.fixed(f.zone_minutes, 2);
    return true;
}

// hours ":" minutes [":" seconds] [zone]
bool scan_time(Scan& s, Literal& f) {
    f.has_time = true;
    // One-digit hours and minutes pass, as in 9:5. Only the form is checked here; time_ok refuses
    // values such as 25:00.
    if (s.digits(f.hours, 9) == 0 || !s.take(':')) return false;
    if (s.digits(f.minutes, 9) == 0) return false;
    if (s.take(':') && !scan_seconds(s, f.seconds)) return false;
    return scan_zone(s, f);
}

// 20200115T103000Z: two-digit month, day, hours, minutes after a four-digit
// year, then "Z" or seconds and an optional zone.
bool scan_compact(Scan& s, Literal& f) {
    if (!s.fixed(f.month, 2) || !s.fixed(f.day, 2)) return false;
    if (!s.take('T') && !s.take('t')) return false;
    f.has_time = true;
    if (!s.fixed(f.hours, 2) || !s.fixed(f.minutes, 2)) return false;
    if (s.digit() && !scan_seconds(s, f.seconds)) return false;
    return scan_zone(s, f);
}

int64_t month_from_name(Scan& s) {
    static const char* const names[12] = {"january", "february", "march",     "april",   "may",      "june",
                                          "july",    "august",   "september", "october", "november", "december"};
    const uint8_t* start = s.p;
    while (s.p < s.end && ((*s.p | 0x20) >= 'a' && (*s.p | 0x20) <= 'z')) s.p++;
    size_t n = size_t(s.p - start);
    // Three letters are enough to tell the months apart, and a longer prefix matches too, so
    // "sept" gives 9. Setting bit 0x20 folds capitals to lower case; 0 means no month.
    if (n < 3 || n > 9) return 0;
    for (int i = 0; i < 12; i++) {
        if (std::strlen(names[i]) < n) continue;
        size_t k = 0;
        while (k < n && (start[k] | 0x20) == names[i][k]) k++;
        if (k == n) return i + 1;
    }
    return 0;
}

bool time_ok(const Literal& f) {
    if (!f.has_time) return true;
    // 15 hours is the most the four zone bits hold. Minutes up to 59 pass, but zone_bits keeps the
    // quarter only, so +05:50 reads as +05:45.
    if (f.zone_hours > 15 || f.zone_minutes > 59) return false;
    return f.hours <= 23 && f.minutes <= 59 && f.seconds < 60.0;
}

void build(Cell* out, const Literal& f) {
    // The sign goes on both zone parts because a zero hour cannot carry it: -00:30 is passed on as
    // 0 and -30.
    int32_t sign = f.zone_negative ? -1 : 1;
    double t = double(f.hours) * 3600.0 + double(f.minutes) * 60.0;
    make_at_fields(out, int32_t(f.year), int32_t(f.month), int32_t(f.day), t, sign * int32_t(f.zone_hours),
                   sign * int32_t(f.zone_minutes), f.has_time, f.seconds);
}

}  // namespace

bool from_text(const uint8_t* text, size_t length, Cell* out) {
    Scan s{text, text + length};
    Literal f;
    // A leading minus serves the compact, week and ordinal forms. In the separated form the first
    // number then ends up as a day below 1 and is refused.
    bool negative = s.take('-');
    int64_t first = 0;
    // Stopping after four digits is what reveals the compact form: in 20200115T1030 another digit
    // follows at once.
    int first_digits = s.digits(first, 4);
    if (first_digits == 0) return false;
    if (negative) first = -first;

    if (s.digit()) {
        if (first_digits != 4) return false;
        f.year = first;
        if (!scan_compact(s, f) || s.p != s.end) return false;
    } else if (first_digits == 4 && s.at('-') && s.p + 1 < s.end && (s.p[1] == 'W' || s.p[1] == 'w')) {
        // ISO week date: 2020-W03[-2][T10:00]
        s.p += 2;
        int64_t week = 0, wd = 1;
        if (!s.fixed(week, 2)) return false;
        if (s.take('-') && (!s.fixed(wd, 1) || wd < 1 || wd > 7)) return false;
        if ((s.take('T') || s.take('t')) && !scan_time(s, f)) return false;
        if (s.p != s.end || week < 1 || week > 53 || !time_ok(f)) return false;
        f.year = first;
        // 1 January is only a start. set_isoweek takes the year from it, so it must run before
        // set_weekday, which could move the date into the year before. 2020-W03-2 goes to Monday
        // 13 January, then to Tuesday the 14th.
        f.month = f.day = 1;
        build(out, f);
        set_isoweek(out, int32_t(week));
        set_weekday(out, int32_t(wd));
        return true;
    } else if (s.at('-') && s.end - s.p == 4 && s.p[1] >= '0' && s.p[1] <= '9' && s.p[2] >= '0' &&
               s.p[2] <= '9' && s.p[3] >= '0' && s.p[3] <= '9') {
        // ordinal date: 2020-032
        s.p++;
        int64_t n = 0;
        s.fixed(n, 3);
        // Day 32 of 2020 gives 1 February. The length test above leaves no room for a time after
        // an ordinal date.
        if (n < 1 || n > (leap_year(int32_t(first)) ? 366 : 365)) return false;
        f.year = first;
        f.month = f.day = 1;
        build(out, f);
        set_yearday(out, int32_t(n));
        return true;
    } else {
        if (!s.at('-') && !s.at('/')) return false;
        // The separator is remembered because the second one must equal it: 15-1/2020 is refused.
        char sep = char(*s.p++);
        int64_t month = 0;
        if (s.digit()) {
            if (s.digits(month, 9) == 0) return false;
        } else {
            month = month_from_name(s);
            if (month == 0) return false;
        }
        if (!s.take(sep)) return false;
        bool third_negative = s.take('-');
        int64_t third = 0;
        int third_digits = s.digits(third, 9);
        if (third_digits == 0) return false;
        if (third_negative) third = -third;
        // A first number above 99 cannot be a day, so it is the year when the last number could be
        // a day, as in 2020-01-15. Otherwise the day comes first.
        if (first > 99 && third >= 0 && third <= 31) {
            f.year = first;
            f.day = third;
        } else {
            f.day = first;
            f.year = third;
            // Only a year written with one or two digits gets a century: 50 becomes 1950 and 49
            // becomes 2049. 0050 has four digits and stays year 50.
            if (third_digits <= 2 && !third_negative) f.year += third > 49 ? 1900 : 2000;
        }
        f.month = month;
        if ((s.take('/') || s.take('T') || s.take('t')) && !scan_time(s, f)) return false;
        if (s.p != s.end) return false;
    }
    // every year a date can hold reads back: arithmetic reaches past 9999 and mold writes what it made
    if (f.day < 1 || f.month < 1 || f.month > 12 || f.year < MIN_YEAR || f.year > MAX_YEAR) return false;
    if (f.day > (f.month == 2 ? 29 : days_in_month(2001, int32_t(f.month)))) return false;
    if (!time_ok(f)) return false;
    if (f.month == 2 && f.day == 29 && !leap_year(int32_t(f.year))) return false;
    // pack masks month and day without checking them, so the range tests have to come before this
    // call.
    build(out, f);
    return true;
}

// ---- actions ----------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_make(const Cell* spec) {
    Cell dt = datatype_of(TYPE_DATE);
    fire("script", "bad-make-arg", &dt, spec);
}

// The block spec: [day month year], the year first when it is the larger
// number above 99, then an optional time (a time! or hour [minute [second]])
// and zone (a time! or hours [minutes]). make demands that nothing rolls over;
// to lets days, months, hours and minutes carry.
Cell from_block(const Cell* spec, bool strict) {
    // per state and item kind (integer!, time!, float!): the next state and the field filled
    static const int8_t next[14][3] = {{1, -1, -1}, {2, -1, -1}, {3, -1, -1}, {8, 4, -1},  {6, 5, -1},
                                       {-1, -1, -1}, {7, -1, -1}, {-1, -1, -1}, {9, -1, -1}, {10, -1, 10},
                                       {12, 11, -1}, {-1, -1, -1}, {13, -1, -1}, {-1, -1, -1}};
    static const int8_t field[14][3] = {{0, -1, -1}, {1, -1, -1}, {2, -1, -1}, {3, 10, -1}, {6, 12, -1},
                                        {-1, -1, -1}, {7, -1, -1}, {-1, -1, -1}, {4, -1, -1}, {5, -1, 8},
                                        {6, 12, -1}, {-1, -1, -1}, {7, -1, -1}, {-1, -1, -1}};
    int64_t ints[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double float_seconds = 0.0, time_item = 0.0, zone_item = 0.0;
    int32_t n = block::length(spec);
    // State 3 is a complete date, 4 a time! item, 8 to 10 separate hour, minute and second; 5 and
    // 11 end with a time! zone, 6, 7, 12 and 13 are integer zones. [15 1 2020 10:30 2] runs 0, 1,
    // 2, 3, 4, 6. After separate numbers a zone is accepted only once the seconds are given.
    int32_t state = 0;
    for (int32_t i = 0; i < n; i++) {
        const Cell* item = block::at(spec, i);
        int kind = item->is(TYPE_INTEGER) ? 0 : item->is(TYPE_TIME) ? 1 : item->is(TYPE_FLOAT) ? 2 : -1;
        if (kind < 0 || next[state][kind] < 0) bad_make(spec);
        int f = field[state][kind];
        switch (f) {
            case 8: float_seconds = item->get_float(); break;
            case 10: time_item = item->get_float(); break;
            case 12: zone_item = item->get_float(); break;
            default: ints[f] = integer::get(item); break;
        }
        state = next[state][kind];
    }
    if (n < 3) bad_make(spec);

    int64_t day = ints[0], month = ints[1], year = ints[2];
    if (ints[0] >= 100 && ints[0] > ints[2]) {
        year = ints[0];
        day = ints[2];
    }
    bool separate = state >= 8;
    double t;
    if (separate) {
        t = double(ints[3]) * 3600.0 + double(ints[4]) * 60.0 +
            (float_seconds != 0.0 ? float_seconds : double(ints[5]));
    } else {
        t = time_item;
    }
    bool with_time = n > 3;
    // 1e12 seconds are some 11.6 million days, well below the limit at which normalize_time raises
    // overflow, so an absurd time is reported as a bad spec.
    if (!std::isfinite(t) || std::fabs(t) > 1e12) bad_make(spec);

    bool zone_negative;
    int64_t zone_hours, zone_minutes;
    if (state == 5 || state == 11) {
        if (!(std::fabs(zone_item) < 16.0 * 3600.0)) bad_make(spec);
        zone_negative = zone_item < 0.0;
        zone_hours = std::abs(time::get_hours(zone_item));
        zone_minutes = time::get_minutes(zone_item);
    } else {
        // An integer zone takes its sign from the hours alone, so an offset of -0:30 has to be
        // given as a time!.
        zone_negative = ints[6] < 0;
        zone_hours = ints[6] < 0 ? -ints[6] : ints[6];
        zone_minutes = ints[7];
    }
    // zones the packed word cannot hold are refused rather than cut
    if (zone_hours > 15 || zone_minutes < 0 || zone_minutes > 59) bad_make(spec);
    uint32_t zone = zone_bits(zone_negative, int32_t(zone_hours), int32_t(zone_minutes));

    // year, then month with carry, then the day counted from day 0 of the month
    int64_t y = year + floor_div(month - 1, 12);
    int64_t m = floor_mod(month - 1, 12) + 1;
    if (y < MIN_YEAR || y > MAX_YEAR) bad_make(spec);
    int64_t days = day_number(y, m, 0) + day;
    double local = t;
    // Zone 0 makes the carry happen in local time: 25 hours on the 15th become 1:00 on the 16th.
    // The real zone is taken off only afterwards.
    days = normalize_time(days, local, 0);
    int32_t ry, rm, rd;
    // civil is called directly so that a date out of range raises bad-make-arg rather than
    // math/overflow.
    if (!civil(days, ry, rm, rd)) bad_make(spec);
    if (strict) {
        // A carry shows as a changed date: 31 2 2020 comes back as 2 March and is refused.
        if (ry != year || rm != month || rd != day) bad_make(spec);
        if (t != 0.0) {
            double hour = separate ? double(ints[3]) : std::trunc(t / 3600.0);
            double minute = separate ? double(ints[4]) : double(time::get_minutes(t));
            if (hour < 0.0 || hour > 23.0) bad_make(spec);
            // Too many minutes or seconds show as a changed minute: 10 30 75 is 10:31:15, and 31
            // differs from 30.
            if (std::floor(std::fmod(local, 3600.0) / 60.0) != minute) bad_make(spec);
        }
    }
    if (!with_time) return make(pack(ry, rm, rd, zone, false), 0.0);
    double utc = local - zone_seconds(zone);
    days = normalize_time(days, utc, zone);
    int32_t uy, um, ud;
    if (!civil(days, uy, um, ud)) bad_make(spec);
    return make(pack(uy, um, ud, zone, true), utc);
}

Cell from_epoch(int32_t n) {
    // Both operators truncate toward zero, so -1 gives the epoch day and -1 second, which
    // normalize_time turns into 31 December 1969, 23:59:59.
    int64_t days = EPOCH_DAYS + n / 86400;
    double t = double(n % 86400);
    days = normalize_time(days, t, 0);
    return make(days_to_date(days, 0, true), t);
}

const char* const DEFAULT_MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// The first three characters of the month's name; answers the characters written.
int32_t month_name(Cell* buffer, int32_t month) {
    const Cell* names = locale_months ? locale_months() : nullptr;
    if (!names) {
        if (month < 1 || month > 12) fire("script", "invalid-months");
        string::concatenate_ascii(buffer, DEFAULT_MONTHS[month - 1], 3);
        return 3;
    }
    // The list need not have twelve entries; an error is raised only for a month it lacks.
    if (!names->is(TYPE_BLOCK) || month < 1 || month > block::length(names)) fire("script", "invalid-months");
    Cell name = *block::at(names, month - 1);
    if (!name.is(TYPE_STRING)) fire("script", "invalid-months");
    return string::append_string(buffer, &name, 3);
}

void two_digits(char*& p, int32_t v) {
    *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
}

}  // namespace

Cell* make(Cell* proto, Cell* spec, int32_t) {
    switch (spec->type()) {
        case TYPE_DATE: *proto = *spec; break;
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: *proto = from_block(spec, true); break;
        default: bad_make(spec);
    }
    return proto;
}

// More lenient than make: [31 2 2020] gives 2 March 2020, and an integer counts seconds from the
// start of 1970 in UTC.
Cell* to(Cell* proto, Cell* spec, int32_t) {
    switch (spec->type()) {
        case TYPE_DATE: *proto = *spec; break;
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: *proto = from_block(spec, false); break;
        case TYPE_INTEGER: *proto = from_epoch(integer::get(spec)); break;
        default: {
            Cell dt = datatype_of(TYPE_DATE);
            fire("script", "bad-to-arg", &dt, spec);
        }
    }
    return proto;
}

Cell* random(Cell* value, bool seed, bool secure, bool) {
    uint32_t p = packed_of(value);
    if (seed) {
        random::seed(p + uint32_t(floatx::truncate_x86(time_of(value))));
        *value = unset::value;
        return value;
    }
    int64_t days = date_to_days(p);
    if (days < INT32_MIN || days > INT32_MAX) overflow();
    int64_t n = random::range(secure, int32_t(days));
    // a date between the day-number origin (1-Mar-0000, included) and the
    // argument (excluded), on either side of the origin; n - 1 alone would
    // straddle a date before it
    Cell d = make(days_to_date(days < 0 ? n + 1 : n - 1, zone_of(p), has_time(p)), time_of(value));
    if (has_time(p)) {
        uint32_t zone = uint32_t(random::next()) & ZONE_MASK;
        // Drops a minus sign on a zero offset, as zone_bits does.
        if (!(zone & ~ZONE_SIGN)) zone = 0;
        d.data1 = (d.data1 & ~ZONE_MASK) | zone;
        double u;
        if (secure) {
            double s1 = double(random::secure_next()), s2 = double(random::secure_next());
            u = (s1 / 2147483647.0 + s2) / 2147483648.0;
        } else {
            u = double(random::next()) / 2147483647.0;
        }
        // The time is a multiple of 24 seconds: u at 0.5 gives 1800 * 24 = 43200, local noon. The
        // zone must be in d already, because store_time subtracts it.
        store_time(&d, std::floor(3600.0 * u) * 24.0, true);
    }
    *value = d;
    return value;
}

namespace {

// The text of mold and form; exact writes every digit of the seconds that
// reading them back needs.
int32_t put_text(const Cell* value, Cell* buffer, bool all, int32_t limit) {
    uint32_t p = packed_of(value);
    double t = time_of(value);
    int32_t offset = zone_seconds(zone_of(p));
    double local = 0.0;  // the time of day shown, when not exact
    bool last_day = date_to_days(p) >= day_number(MAX_YEAR, 12, 31);
    if (!has_time(p)) {
        t = 0.0;
    } else if (all) {
        // a time of day past the local midnight (the day carry of a setter
        // rounding) is written on the next day, whose local hours the reader takes
        if (t - (DAY - offset) >= 0.0 && !last_day) {
            // The test above compares with DAY - offset, a whole number, because t + offset might
            // itself round up to midnight.
            p = days_to_date(date_to_days(p) + 1, zone_of(p), true);
            t -= DAY;
        }
    } else if ((local = time::shown(t + offset)) >= DAY) {
        if (!last_day) {
            // a time of day that shows as the next midnight shows the next day's date
            p = days_to_date(date_to_days(p) + 1, zone_of(p), true);
            local -= DAY;
        } else {
            // the last day a date can hold has no next one: its time shows every digit instead
            all = true;
        }
    }
    int32_t year = year_of(p);
    // A slash keeps the minus of a negative year from following another minus.
    char sep = year < 0 ? '/' : '-';
    char text[48];
    int n = std::snprintf(text, sizeof text, "%d%c", day_of(p), sep);
    string::concatenate_ascii(buffer, text, n);
    // limit is the room left. It is lowered by what was written and may fall below 0; the text is
    // not cut here.
    limit -= n;
    limit -= month_name(buffer, month_of(p));
    int32_t magnitude = std::abs(year);
    // Years below 100 are padded to four digits, since from_text would add a century to one or two
    // digits: year 50 is written 0050.
    n = std::snprintf(text, sizeof text, "%c%s%0*d", sep, year < 0 ? "-" : "", magnitude < 100 ? 4 : 1, magnitude);
    string::concatenate_ascii(buffer, text, n);
    limit -= n;
    if (!has_time(p)) return limit;
    string::concatenate_ascii(buffer, "/", 1);
    limit = all ? time::form_exact_local(t, offset, buffer, limit - 1)
                : time::form_seconds(local, buffer, limit - 1);
    uint32_t zone = zone_of(p);
    // Zone 0 is left out, and text without a zone reads back as zone 0.
    if (zone) {
        char* q = text;
        *q++ = (zone & ZONE_SIGN) ? '-' : '+';
        two_digits(q, int32_t((zone >> 2) & 0xF));
        *q++ = ':';
        two_digits(q, int32_t(zone & 3) * 15);
        string::concatenate_ascii(buffer, text, int32_t(q - text));
        limit -= int32_t(q - text);
    }
    return limit;
}

}  // namespace

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
    return put_text(value, buffer, all || mold::keep_digits, limit);
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) { return put_text(value, buffer, false, limit); }

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* grandparent, Cell* path_item, int32_t,
                bool, bool, bool, bool event) {
    int32_t field = element->is(TYPE_INTEGER) ? integer::get(element) : field_index(element);
    // field_index answers -1 for an unknown word and for an element that is no word, so this one
    // range test covers bad names and bad numbers.
    if (field < 1 || field > 14) {
        Cell p = path ? *path : none::value;
        fire("script", "invalid-path", &p, element);
    }
    if (!value) return push_field(parent, field);
    // set_field writes into parent, so the old date is copied first for the change notification.
    Cell old = *parent;
    set_field(parent, field, value);
    Cell now = *parent;
    if (event) time::notify_path_write(grandparent, path_item, &old, &now, field);
    return value;
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
    if (!b->is(TYPE_DATE)) return -2;
    int64_t da = date_to_days(packed_of(a)), db = date_to_days(packed_of(b));
    double ta = time_of(a), tb = time_of(b);
    // the same date, as same? has it: the packed word (with its zone and whether a
    // time is given) and the time's bits, not merely the same moment
    if (op == actions::SAME)
        return packed_of(a) == packed_of(b) && std::bit_cast<uint64_t>(ta) == std::bit_cast<uint64_t>(tb) ? 0 : 1;
    // the moments, as seconds from the start of the earlier local day: the
    // same frame whichever date comes first, so that equality is symmetric
    int64_t d0 = std::min(da, db);
    // 1 January 23:00 UTC gives 82800. 2 January 1:00+02:00 holds -3600 on the later date, so it
    // gives 86400 - 3600 = 82800, the same moment.
    double x = ta + double(da - d0) * DAY, y = tb + double(db - d0) * DAY;
    bool equal = floatx::almost_equal(x, y);
    if (actions::is_equality_op(op)) return equal ? 0 : 1;
    // Moments that are almost equal rank as equal, so ordering agrees with the equality
    // operations.
    if (equal) return 0;
    return x < y ? -1 : 1;
}

Cell* pick(Cell* d, int32_t index, Cell* boxed) {
    // A word in boxed names the field and overrides index; otherwise index is used. The field's
    // value then replaces the date in d.
    int32_t field = index;
    if (boxed && word::any_word_type(boxed->type())) {
        field = field_index(boxed);
        if (field < 0) fire("script", "out-of-range", boxed);
    } else if (index < 1 || index > 14) {
        Cell i = integer::make(index);
        fire("script", "out-of-range", boxed ? boxed : &i);
    }
    Cell v = get_field(d, field);
    *d = v;
    return d;
}

namespace {

Cell* add() {
    do_math(integer::OP_ADD);
    return stack::arguments;
}

Cell* subtract() {
    do_math(integer::OP_SUBTRACT);
    return stack::arguments;
}

// The tokenizer's handler of date tokens.
int load_literal(lexer::Token& t, Cell* out) {
    Cell v;
    // Parsing into v leaves out untouched when the text is no date, which is answered with
    // TYPE_DATE. With a null out the text is only checked.
    if (!from_text(t.start, size_t(t.end - t.start), &v)) return TYPE_DATE;
    if (out) *out = v;
    return 0;
}

void file_date(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
               int32_t nanosecond, Cell* out) {
    make_at_hms(out, year, month, day, hour, minute, second, nanosecond);
}

}  // namespace

void init() {
    ActionList a;
    a.set<A_MAKE>(&make).set<A_RANDOM>(&random).set<A_TO>(&to).set<A_FORM>(&form).set<A_MOLD>(&mold);
    a.set<A_EVAL_PATH>(&eval_path).set<A_COMPARE>(&compare).set<A_ADD>(&add).set<A_SUBTRACT>(&subtract);
    a.set<A_PICK>(&pick);
    datatype::register_type(TYPE_DATE, 0, "date!", a);
    // Extended math, file dates and the tokenizer reach this code through these hooks, so init has
    // to run before they are used.
    extended::date_do_math = &do_math;
    extended::date_to_epoch = &to_epoch;
    file::make_date = &file_date;
    lexer::set_maker(lexer::T_DATE, &load_literal);
}

}  // namespace kro::date
