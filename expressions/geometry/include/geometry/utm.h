// Conversion between UTM grid coordinates (metres) and latitude/longitude (degrees) in one
// configured zone, with the transverse-Mercator series on the Clarke 1866 ellipsoid, and
// the degree/minute/second angle texts.
//
// The zone is set from a reference point; every conversion uses it whatever the longitude
// of the point converted. Conversions only read the converter: set the zone before
// conversions start.
#pragma once

#include "geometry/points.h"
#include "kitext/rwestring.h"

enum UTMmode { UTM_DEFAULT = 0, UTM_GRID = 1, UTM_LATLONG = 2 };
enum LLdisplay { LL_DEFAULT = 0, LL_DMS = 1, LL_DECIMAL = 2 };

struct UTMgrid {
    char letter = 0;          // latitude band
    int zone = 0;             // 1 ... 60
    int centralMeridian = 0;  // whole degrees
};

class UTMconvert : public UTMgrid {
  public:
    static constexpr double clarkeA = 6378206.4;
    static constexpr double clarkeE2 = 0.006768658;
    // Eastings further than this from the false easting are refused: the series has no
    // meaning there.
    static constexpr double maxEastingOffset = 1000000.0;

    // The zone of p (x longitude, y latitude); valid and reference follow. Returns valid.
    int setzone(Dpoint p);
    // 0 with grid filled, or -1 outside the UTM range (non-finite input included).
    static int get_UTM_zone(UTMgrid& grid, double lon, double lat);

    // Text to grid: mode 1 reads whole metres, mode 2 latitude/longitude texts (x the
    // longitude). A text without sign or hemisphere letter takes the configured zone's
    // hemisphere. 0 on success; -1 when the point cannot be projected (outputs unchanged).
    int convert(const RWEString& x, const RWEString& y, double& easting, double& northing,
                UTMmode mode) const;
    // Grid to text: mode 1 "%7d" metres, mode 2 latitude/longitude in the display.
    int convert(double easting, double northing, RWEString& x, RWEString& y, UTMmode mode,
                LLdisplay display) const;
    // 0, or -1 without writing the outputs.
    int LLtoUTM(double* easting, double* northing, double lon, double lat, double a,
                double e2) const;
    // 0, or -1 without writing the outputs: non-finite input, a northing outside
    // 0..10000000, or an easting beyond maxEastingOffset from the false easting.
    int UTMtoLL(double easting, double northing, double* lon, double* lat, double a,
                double e2) const;
    // "Easting"/"Longitude" and "Northing"/"Latitude" by mode.
    RWEString easting(UTMmode m) const;
    RWEString northing(UTMmode m) const;

    int valid = 0;
    UTMmode mode = UTM_GRID;
    LLdisplay display = LL_DMS;
    Dpoint reference;
};

// The process-wide converter; no zone until setzone succeeds.
extern UTMconvert utm;

// An angle in decimal degrees, negative for south and west.
class Latlongangle {
  public:
    explicit Latlongangle(double degrees = 0.0) : _angle(degrees) {}
    // Negated for hemisphere 'S' or 'W' (capitals only).
    Latlongangle(int degrees, int minutes, double seconds, char hemisphere);
    // Degrees[.fraction], or degrees, separator, minutes[.fraction][, separator, seconds
    // [.fraction]], then an optional hemisphere letter; only 'S' and 'W' make it negative,
    // and a text with neither sign nor such letter takes defaultSign (+1 or -1).
    Latlongangle(const RWEString& text, int defaultSign);

    double degrees() const { return _angle; }
    // The angle in hundredths of a second of arc, rounded; a non-finite angle splits as 0
    // and angles beyond the int range of hundredths are held at its ends.
    void dms(int& negative, int& degrees, int& minutes, double& seconds) const;
    // "%3d'%02d'%05.2lf\"%c" with the letter for the angle's sign.
    RWEString angle(char negativeLetter, char positiveLetter) const;

    // Parsing steps: each reads from pos and answers the position after what it read.
    static size_t getsign(const RWEString& text, size_t pos, char& sign);
    static size_t getinteger(const RWEString& text, size_t pos, double& value);
    static size_t getfraction(const RWEString& text, size_t pos, double& value);

  private:
    double _angle;
};
