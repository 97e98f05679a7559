/*
 * Turns rendered sound into reverb times and a plot. impulseResponse sends a single impulse
 * through the module and takes the dry sound out of the result; analyzeDecay integrates the
 * squared response backwards into a curve in dB; decayReport reads that curve and fits lines to
 * it; decayPlotSvg draws both. The response carries no sample rate of its own, so analyzeDecay
 * must be given the one it was rendered at. A refused fit travels as NaN, and the later code tests
 * for it with isfinite.
 */
#include "host/analyze.h"

#include "host/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Least-squares line through edc (dB) over seconds since the onset, from the
// first frame at or below `upper` to the first at or below `lower`.
DecayFit fitLine(const std::vector<double>& edc, double rate, double floorDb, double upper, double lower) {
    // Returned as it stands by the refusals below, with seconds and r still NaN.
    DecayFit fit;
    auto below = [&](double level) {
        return std::find_if(edc.begin(), edc.end(), [level](double v) { return v <= level; }) - edc.begin();
    };
    std::ptrdiff_t from = below(upper), to = below(lower);
    // A fit needs a lower level no deeper than the floor, a curve that reaches it, and at least
    // three frames: from 10 to 11 is refused, from 10 to 12 accepted.
    if (lower < floorDb || to >= std::ptrdiff_t(edc.size()) || to - from < 2) return fit;
    // Sums about the mean keep the fit well conditioned over long spans.
    double n = double(to - from + 1);
    // Evenly spaced times have their mean midway: frames 100 to 300 at 1000 Hz give 0.2 s.
    double meanT = (double(from) + double(to)) / 2.0 / rate;
    double meanY = 0;
    for (std::ptrdiff_t i = from; i <= to; ++i) meanY += edc[std::size_t(i)];
    meanY /= n;
    double sty = 0, stt = 0, syy = 0;
    for (std::ptrdiff_t i = from; i <= to; ++i) {
        double t = double(i) / rate - meanT;
        double y = edc[std::size_t(i)] - meanY;
        sty += t * y;
        stt += t * t;
        syy += y * y;
    }
    double slope = sty / stt;
    // Written as a negation so that NaN is refused too, which arises when the range takes in a
    // frame at -infinity.
    if (!(slope < 0)) return fit;
    fit.slope = slope;
    fit.intercept = meanY - slope * meanT;
    // A slope of -30 dB per second gives 2 s.
    fit.seconds = -60.0 / slope;
    fit.r = sty / std::sqrt(stt * syy);
    return fit;
}

// Energy still to come after the last of `power`'s frames (squared samples)
// if the decay of its last half went on: the mean powers of its last two
// quarters give the rate. Infinite when the end does not decay.
double energyAfterCut(const std::vector<double>& power) {
    // w is a quarter of the frames, rounded down. With w = 2, earlier = 8 and last = 2, the power
    // falls by a factor of 0.5 per frame and the result is 1 * 0.5 * 0.5 / 0.5 = 0.5. Fewer than
    // four frames give no rate, hence infinity.
    std::size_t w = power.size() / 4;
    if (w == 0) return INFINITY;
    double earlier = 0, last = 0;
    for (std::size_t i = power.size() - 2 * w; i < power.size() - w; ++i) earlier += power[i];
    for (std::size_t i = power.size() - w; i < power.size(); ++i) last += power[i];
    // A silent last quarter leaves nothing to come. The test stands first because two silent
    // quarters would otherwise pass last >= earlier and count as endless.
    if (last == 0) return 0;
    if (last >= earlier) return INFINITY;
    double perFrame = std::pow(last / earlier, 1.0 / double(w));  // energy ratio of one frame to the one before
    // The last quarter's mean power belongs to its middle; sum the geometric tail from its end.
    return last / double(w) * std::pow(perFrame, double(w) / 2.0) * perFrame / (1.0 - perFrame);
}

std::string number(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

DecayAnalysis analyzeDecay(const std::vector<double>& response, double sampleRate, bool cut) {
    DecayAnalysis d;
    d.sampleRate = sampleRate;
    std::size_t onset = 0;
    while (onset < response.size() && response[onset] == 0) ++onset;
    d.onset = std::int64_t(onset);
    // An empty or silent response keeps an empty curve, which decayReport takes as its sign to
    // return the defaults.
    if (onset == response.size()) return d;

    std::vector<double> power(response.size() - onset);
    for (std::size_t i = onset; i < response.size(); ++i) power[i - onset] = response[i] * response[i];
    // Energy still to come at each frame, summed from the end.
    std::vector<double> energy(power.size());
    // After the loop sum equals energy[0], so the curve starts at 0 dB. A response of 1, 0.5 has
    // energies 1.25 and 0.25, hence levels of 0 and -6.99 dB.
    double sum = 0;
    for (std::size_t i = power.size(); i-- > 0;) {
        sum += power[i];
        energy[i] = sum;
    }
    d.edcDb.resize(energy.size());
    for (std::size_t i = 0; i < energy.size(); ++i)
        d.edcDb[i] = energy[i] > 0 ? 10.0 * std::log10(energy[i] / sum) : -INFINITY;
    d.cut = cut;
    if (cut) {
        double missing = energyAfterCut(power);
        // If 0.1 % of the whole energy is missing, its share is -30 dB and the floor -20 dB: EDT
        // can be fitted, T20 and T30 not. An infinite estimate sets the floor to 0 dB, which
        // refuses all three fits.
        d.floorDb = std::isfinite(missing) ? 10.0 * std::log10(missing / (sum + missing)) + 10.0 : 0.0;
    }
    return d;
}

DecayReport decayReport(const DecayAnalysis& d) {
    DecayReport r;
    const std::vector<double>& edc = d.edcDb;
    if (edc.empty()) return r;
    r.readableDb = std::max(d.floorDb, edc.back());
    // An uncut response has no floor, so this tests the last frame itself, and the search below
    // must find a frame.
    if (!d.cut && r.readableDb <= -60.0) {
        auto at = std::find_if(edc.begin(), edc.end(), [](double v) { return v <= -60.0; });
        r.fall60 = double(at - edc.begin()) / d.sampleRate;
    }
    r.edt = fitLine(edc, d.sampleRate, d.floorDb, 0.0, -10.0);
    r.t20 = fitLine(edc, d.sampleRate, d.floorDb, -5.0, -25.0);
    r.t30 = fitLine(edc, d.sampleRate, d.floorDb, -5.0, -35.0);
    auto bent = [](const DecayFit& f) { return std::isfinite(f.seconds) && f.nonLinearity() > CurvedNonLinearity; };
    // An EDT of 1.0 s against a T30 of 1.5 s differs by 0.5 s, more than the allowed 0.3 s, and
    // counts as curved. A missing fit gives no spread.
    bool spread = std::isfinite(r.edt.seconds) && std::isfinite(r.t30.seconds) &&
                  std::abs(r.edt.seconds - r.t30.seconds) > CurvedSpread * r.t30.seconds;
    r.curved = spread || bent(r.t20) || bent(r.t30);
    return r;
}

std::vector<double> impulseResponse(EffectModule* module, Parameters p, std::int32_t sampleRate,
                                    std::int32_t blockFrames, std::int64_t maxTailFrames, bool* cut) {
    p.amount() = SliderMax;
    p.gain() = SliderMax;
    std::vector<std::int16_t> out;
    // A clipped attempt is thrown away and repeated at half the level: 16384, 8192 and so on. At
    // 64 the result is taken even if it clipped, which keeps the divisor below from reaching zero.
    for (std::int16_t impulse = 16384;; impulse = std::int16_t(impulse / 2)) {
        applyParameters(p);
        prepareModule(module, sampleRate, 1, blockFrames);
        bool given = false;
        out.clear();
        RenderStats stats = renderStream(
            module,
            [&](std::int16_t* s, std::int64_t) {
                // The first call supplies one frame and the next reports the end of the input, so
                // what follows in the output is tail.
                if (given) return std::int64_t(0);
                s[0] = impulse;
                given = true;
                return std::int64_t(1);
            },
            [&](const std::int16_t* s, std::int64_t frames) { out.insert(out.end(), s, s + frames); },
            {true, maxTailFrames});
        if (stats.clipped == 0 || impulse <= 64) {
            if (cut != nullptr) *cut = stats.tailCut;
            std::vector<double> response(out.size());
            for (std::size_t i = 0; i < out.size(); ++i) response[i] = double(out[i]) / impulse;
            response[0] -= 1.0;  // the dry impulse, passed at a gain of exactly 1
            return response;
        }
    }
}

std::string decayPlotSvg(const DecayAnalysis& d, const DecayReport& report, const std::string& title) {
    const double width = 800, height = 450, left = 70, right = 30, top = 50, bottom = 60;
    const double plotW = width - left - right, plotH = height - top - bottom;
    const double floorDb = -100;
    // Seconds shown: up to where the curve leaves the plot, rounded to a tick.
    std::size_t shown = d.edcDb.size();
    // The first frame under -100 dB is still included, so the drawn line runs down to the lower
    // edge.
    for (std::size_t i = 0; i < d.edcDb.size(); ++i)
        if (d.edcDb[i] < floorDb) {
            shown = i + 1;
            break;
        }
    double span = std::max(double(shown) / d.sampleRate, 0.01);
    // Starts from a power of ten and adjusts it to keep the number of intervals small: 7 s takes
    // ticks of 2 and a span of 8, 1.3 s takes ticks of 0.5 and a span of 1.5.
    double tick = std::pow(10.0, std::floor(std::log10(span)));
    if (span / tick > 5) tick *= 2;
    if (span / tick < 2) tick /= 2;
    span = std::ceil(span / tick) * tick;
    auto x = [&](double seconds) { return left + plotW * seconds / span; };
    // Dividing by the negative floor turns a level into a fraction of the height downwards: -50 dB
    // lands at 50 + 340 * 0.5 = 220. The clamp also brings -infinity onto the lower edge.
    auto y = [&](double dB) { return top + plotH * std::clamp(dB, floorDb, 0.0) / floorDb; };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width, 0) + "\" height=\"" +
           number(height, 0) + "\" viewBox=\"0 0 " + number(width, 0) + " " + number(height, 0) +
           "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + number(width / 2, 0) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" + title +
           "</text>\n";
    svg += "<g stroke=\"#ddd\">\n";
    for (double dB = 0; dB >= floorDb; dB -= 10)
        svg += "<line x1=\"" + number(left, 1) + "\" y1=\"" + number(y(dB), 1) + "\" x2=\"" + number(left + plotW, 1) +
               "\" y2=\"" + number(y(dB), 1) + "\"/>\n";
    // The half tick of slack keeps rounding in the repeated addition from dropping the last line.
    for (double t = 0; t <= span + tick / 2; t += tick)
        svg += "<line x1=\"" + number(x(t), 1) + "\" y1=\"" + number(top, 1) + "\" x2=\"" + number(x(t), 1) +
               "\" y2=\"" + number(top + plotH, 1) + "\"/>\n";
    svg += "</g>\n<g text-anchor=\"end\">\n";
    for (double dB = 0; dB >= floorDb; dB -= 10)
        svg +=
            "<text x=\"" + number(left - 8, 1) + "\" y=\"" + number(y(dB) + 4, 1) + "\">" + number(dB, 0) + "</text>\n";
    svg += "</g>\n<g text-anchor=\"middle\">\n";
    int decimals = tick >= 1 ? 0 : tick >= 0.1 ? 1 : 2;
    for (double t = 0; t <= span + tick / 2; t += tick)
        svg += "<text x=\"" + number(x(t), 1) + "\" y=\"" + number(top + plotH + 20, 1) + "\">" + number(t, decimals) +
               "</text>\n";
    svg += "</g>\n";
    svg += "<text x=\"" + number(left + plotW / 2, 0) + "\" y=\"" + number(height - 15, 0) +
           "\" text-anchor=\"middle\">seconds after the first reflection</text>\n";
    svg += "<text transform=\"translate(20 " + number(top + plotH / 2, 0) +
           ") rotate(-90)\" text-anchor=\"middle\">energy decay (dB)</text>\n";
    svg += "<rect x=\"" + number(left, 1) + "\" y=\"" + number(top, 1) + "\" width=\"" + number(plotW, 1) +
           "\" height=\"" + number(plotH, 1) + "\" fill=\"none\" stroke=\"black\"/>\n";

    // At most about two points per pixel column.
    if (shown > 0) {
        // plotW is 700, so 44100 frames give a step of 31 and 1423 points; fewer than 2800 frames
        // are all drawn.
        std::size_t step = std::max<std::size_t>(1, shown / std::size_t(2 * plotW));
        svg += "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\" points=\"";
        for (std::size_t i = 0; i < shown; i += step)
            svg += number(x(double(i) / d.sampleRate), 1) + "," + number(y(d.edcDb[i]), 1) + " ";
        svg += "\"/>\n";
    }
    if (std::isfinite(report.t30.seconds)) {
        // The T30 line from 0 dB down to -60 dB: its length is the extrapolated time.
        const DecayFit& f = report.t30;
        // A finite T30 implies a negative slope, so neither division meets zero. With slope -30
        // and intercept -2 the line would start at -0.07 s and is cut to 0; it ends at 1.93 s if
        // the span reaches that far.
        double t0 = std::clamp(-f.intercept / f.slope, 0.0, span),
               t1 = std::clamp((-60.0 - f.intercept) / f.slope, 0.0, span);
        svg += "<line x1=\"" + number(x(t0), 1) + "\" y1=\"" + number(y(f.intercept + f.slope * t0), 1) + "\" x2=\"" +
               number(x(t1), 1) + "\" y2=\"" + number(y(f.intercept + f.slope * t1), 1) +
               "\" stroke=\"#c03020\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
        svg += "<text x=\"" + number(left + plotW - 10, 0) + "\" y=\"" + number(top + 40, 0) +
               "\" text-anchor=\"end\" fill=\"#c03020\">T30 line, extrapolated: " + number(f.seconds, 2) +
               " s to fall 60 dB</text>\n";
    }
    if (std::isfinite(report.fall60) && report.fall60 <= span) {
        // Where the curve itself first reaches -60 dB, dropped to the time axis.
        double px = x(report.fall60), py = y(-60.0);
        svg += "<line x1=\"" + number(px, 1) + "\" y1=\"" + number(py, 1) + "\" x2=\"" + number(px, 1) + "\" y2=\"" +
               number(top + plotH, 1) + "\" stroke=\"#208040\" stroke-width=\"1.5\" stroke-dasharray=\"2 3\"/>\n";
        svg += "<circle cx=\"" + number(px, 1) + "\" cy=\"" + number(py, 1) +
               "\" r=\"5\" fill=\"none\" stroke=\"#208040\" stroke-width=\"2\"/>\n";
        svg += "<text x=\"" + number(left + plotW - 10, 0) + "\" y=\"" + number(top + 20, 0) +
               "\" text-anchor=\"end\" fill=\"#208040\">measured: falls 60 dB in " + number(report.fall60, 2) +
               " s</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}
