#include "geometry/utm.h"

#include <cctype>
#include <climits>
#include <cmath>

#include "kit/leadingnumber.h"

UTMconvert utm;

namespace {
constexpr double pi = 3.141592653589793;
constexpr double k0 = 0.9996;
constexpr double falseEasting = 500000.0;
constexpr double southernFalseNorthing = 10000000.0;
constexpr char bands[] = "CDEFGHJKLMNPQRSTUVWXX";  // from -80 degrees up in 8 degree steps

// Rounded half away from zero and held to the int range; NaN gives 0.
int roundedInt(double v) {
    if (std::isnan(v)) return 0;
    const double r = v > 0 ? v + 0.5 : v - 0.5;
    if (r >= 2147483647.0) return INT_MAX;
    if (r <= -2147483648.0) return INT_MIN;
    return static_cast<int>(r);
}

// The constant factor of the meridian arc series.
double arcFactor(double e2) {
    return 1 - e2 / 4 - 3 * e2 * e2 / 64 - 5 * e2 * e2 * e2 / 256;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

// --- UTMconvert ----------------------------------------------------------------------------

int UTMconvert::setzone(Dpoint p) {
    valid = get_UTM_zone(*this, p.x, p.y) == 0 ? 1 : 0;
    reference = p;
    return valid;
}

int UTMconvert::get_UTM_zone(UTMgrid& grid, double lon, double lat) {
    // Not-a-number and absurd longitudes have no meridian to write.
    if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lon) > 1.0e6) return -1;
    const int i = static_cast<int>(lon);
    const int r = i - (i / 6) * 6;
    grid.centralMeridian = lon >= 0 ? i - r + 3 : i - r - 3;
    if (lat < -80 || lat > 84 || lon < -180 || lon >= 180) return -1;
    grid.letter = bands[static_cast<int>(std::floor(lat + 80)) / 8];
    grid.zone = static_cast<int>(std::floor(lon + 180)) / 6 + 1;
    return 0;
}

int UTMconvert::LLtoUTM(double* easting, double* northing, double lon, double lat, double a,
                        double e2) const {
    const bool south = lat < 0;
    if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) return -1;
    if ((!south && lat > 84) || (south && lat < -80)) return -1;
    const double phi = std::fabs(lat) * pi / 180;
    const double ep2 = e2 / (1 - e2);
    const double s = std::sin(phi), c = std::cos(phi), t = std::tan(phi);
    const double N = a / std::sqrt(1 - e2 * s * s);
    const double T = t * t;
    const double C = ep2 * c * c;
    const double A = c * (lon - centralMeridian) * pi / 180;
    const double e4 = e2 * e2, e6 = e4 * e2;
    const double M =
        a * (arcFactor(e2) * phi - (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi) +
             (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) -
             (35 * e6 / 3072) * std::sin(6 * phi));
    const double A2 = A * A, A3 = A2 * A, A4 = A3 * A, A5 = A4 * A, A6 = A5 * A;
    const double e =
        k0 * N * (A + (1 - T + C) * A3 / 6 + (5 - 18 * T + T * T + 72 * C - 58 * ep2) * A5 / 120) +
        falseEasting;
    double n = k0 * (M + N * t *
                             (A2 / 2 + (5 - T + 9 * C + 4 * C * C) * A4 / 24 +
                              (61 - 58 * T + T * T + 600 * C - 330 * ep2) * A6 / 720));
    if (south) n = southernFalseNorthing - n;
    *easting = e;
    *northing = n;
    return 0;
}

int UTMconvert::UTMtoLL(double easting, double northing, double* lon, double* lat, double a,
                        double e2) const {
    if (!std::isfinite(easting) || !std::isfinite(northing)) return -1;
    if (northing < 0 || northing > southernFalseNorthing) return -1;
    if (std::fabs(easting - falseEasting) > maxEastingOffset) return -1;
    const double lambda0 = centralMeridian * pi / 180;
    const bool south = letter < 'N';
    const double y = south ? southernFalseNorthing - northing : northing;
    const double x = easting - falseEasting;
    const double ep2 = e2 / (1 - e2);
    const double mu = (y / k0) / (a * arcFactor(e2));
    const double root = std::sqrt(1 - e2);
    const double e1 = (1 - root) / (1 + root);
    const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
    const double phi1 = mu + (3 * e1 / 2 - 27 * e1_3 / 32) * std::sin(2 * mu) +
                        (21 * e1_2 / 16 - 55 * e1_4 / 32) * std::sin(4 * mu) +
                        (151 * e1_3 / 96) * std::sin(6 * mu);
    const double s = std::sin(phi1), c = std::cos(phi1), t = std::tan(phi1);
    const double N1 = a / std::sqrt(1 - e2 * s * s);
    const double T1 = t * t;
    const double C1 = ep2 * c * c;
    const double R1 = N1 * (1 - e2) / (1 - e2 * s * s);
    const double D = x / (N1 * k0);
    const double D2 = D * D, D3 = D2 * D, D4 = D3 * D, D5 = D4 * D, D6 = D5 * D;
    const double phi =
        phi1 - (N1 * t / R1) *
                   (D2 / 2 - (5 + 3 * T1 + 10 * C1 - 4 * C1 * C1 - 9 * ep2) * D4 / 24 +
                    (61 + 90 * T1 + 298 * C1 + 45 * T1 * T1 - 252 * ep2 - 3 * C1 * C1) * D6 / 720);
    const double lambda =
        lambda0 + (D - (1 + 2 * T1 + C1) * D3 / 6 +
                   (5 - 2 * C1 + 28 * T1 - 3 * C1 * C1 + 8 * ep2 + 24 * T1 * T1) * D5 / 120) /
                      c;
    const double latitude = phi * 180 / pi;
    const double longitude = lambda * 180 / pi;
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90)
        return -1;
    *lon = longitude;
    *lat = south ? -latitude : latitude;
    return 0;
}

int UTMconvert::convert(const RWEString& x, const RWEString& y, double& easting, double& northing,
                        UTMmode m) const {
    if (m == UTM_DEFAULT) m = mode;
    if (m == UTM_GRID) {
        easting = rwLeadingInt(x.data());
        northing = rwLeadingInt(y.data());
        return 0;
    }
    if (m != UTM_LATLONG) return 0;
    const double lat = Latlongangle(y, letter >= 'N' ? 1 : -1).degrees();
    const double lon = Latlongangle(x, zone >= 31 ? 1 : -1).degrees();
    return LLtoUTM(&easting, &northing, lon, lat, clarkeA, clarkeE2);
}

int UTMconvert::convert(double easting, double northing, RWEString& x, RWEString& y, UTMmode m,
                        LLdisplay d) const {
    if (m == UTM_DEFAULT) m = mode;
    if (d == LL_DEFAULT) d = display;
    if (m == UTM_GRID) {
        x = RWEString::format("%7d", roundedInt(easting));
        y = RWEString::format("%7d", roundedInt(northing));
        return 0;
    }
    if (m != UTM_LATLONG) return 0;
    double lon = 0, lat = 0;
    if (const int r = UTMtoLL(easting, northing, &lon, &lat, clarkeA, clarkeE2)) return r;
    if (d == LL_DMS) {
        x = Latlongangle(lon).angle('W', 'E');
        y = Latlongangle(lat).angle('S', 'N');
    } else if (d == LL_DECIMAL) {
        x = RWEString::format("%.6lf", lon);
        y = RWEString::format("%.6lf", lat);
    }
    return 0;
}

RWEString UTMconvert::easting(UTMmode m) const {
    if (m == UTM_DEFAULT) m = mode;
    return m == UTM_GRID ? "Easting" : m == UTM_LATLONG ? "Longitude" : "";
}

RWEString UTMconvert::northing(UTMmode m) const {
    if (m == UTM_DEFAULT) m = mode;
    return m == UTM_GRID ? "Northing" : m == UTM_LATLONG ? "Latitude" : "";
}

// --- Latlongangle --------------------------------------------------------------------------

Latlongangle::Latlongangle(int degrees, int minutes, double seconds, char hemisphere)
    : _angle(degrees + minutes / 60.0 + seconds / 3600) {
    if (hemisphere == 'S' || hemisphere == 'W') _angle = -_angle;
}

size_t Latlongangle::getsign(const RWEString& text, size_t pos, char& sign) {
    sign = ' ';
    if (pos < text.length() && (text.data()[pos] == '+' || text.data()[pos] == '-'))
        sign = text.data()[pos++];
    return pos;
}

size_t Latlongangle::getinteger(const RWEString& text, size_t pos, double& value) {
    value = 0;  // accumulated as a double: long digit runs cannot overflow
    for (; pos < text.length() && isDigit(text.data()[pos]); ++pos)
        value = value * 10 + (text.data()[pos] - '0');
    return pos;
}

size_t Latlongangle::getfraction(const RWEString& text, size_t pos, double& value) {
    value = 0;
    double weight = 0.1;
    for (; pos < text.length() && isDigit(text.data()[pos]); ++pos, weight *= 0.1)
        value += (text.data()[pos] - '0') * weight;
    return pos;
}

Latlongangle::Latlongangle(const RWEString& text, int defaultSign) : _angle(0) {
    const char* s = text.data();
    const size_t n = text.length();
    size_t pos = 0;
    while (pos < n && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
    char sign = ' ';
    pos = getsign(text, pos, sign);
    double part = 0;
    pos = getinteger(text, pos, part);
    double degrees = part;
    // The fraction after a '.' ends the number; any other character separates the next field.
    if (pos < n && s[pos] == '.') {
        pos = getfraction(text, pos + 1, part);
        degrees += part;
    } else if (pos < n) {
        pos = getinteger(text, pos + 1, part);
        degrees += part / 60.0;
        if (pos < n && s[pos] == '.') {
            pos = getfraction(text, pos + 1, part);
            degrees += part / 60;
        } else if (pos < n) {
            pos = getinteger(text, pos + 1, part);
            degrees += part / 3600;
            if (pos < n && s[pos] == '.') {
                pos = getfraction(text, pos + 1, part);
                degrees += part / 3600;
            }
        }
    }
    if (sign == ' ' && pos < n) {
        // The letter is looked for one character on, or at the current one when it is last.
        const char c = pos + 1 < n ? s[pos + 1] : s[pos];
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == 'S' || upper == 'W') sign = '-';
    }
    _angle = sign == ' ' ? degrees * defaultSign : sign == '-' ? -degrees : degrees;
}

void Latlongangle::dms(int& negative, int& degrees, int& minutes, double& seconds) const {
    const double scaled = _angle * 60 * 60 * 100;
    int h = std::isfinite(scaled) ? roundedInt(scaled) : 0;
    negative = h < 0 ? 1 : 0;
    const long long magnitude = h < 0 ? -static_cast<long long>(h) : h;
    seconds = static_cast<double>(magnitude % 6000) / 100.0;
    minutes = static_cast<int>((magnitude / 6000) % 60);
    degrees = static_cast<int>((magnitude / 6000) / 60);
}

RWEString Latlongangle::angle(char negativeLetter, char positiveLetter) const {
    int negative = 0, degrees = 0, minutes = 0;
    double seconds = 0;
    dms(negative, degrees, minutes, seconds);
    return RWEString::format("%3d'%02d'%05.2lf\"%c", degrees, minutes, seconds,
                             negative ? negativeLetter : positiveLetter);
}
