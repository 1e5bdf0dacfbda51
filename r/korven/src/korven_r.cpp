// The compiled half of the R package: double vectors of one length in, codes out. Recycling,
// factors and names are the R half's (R/korven.R).

#include "bindings/sample_codes.h"

#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include <string>

namespace {

ExactDecimal toleranceOf(SEXP tolerance)
{
    if (TYPEOF(tolerance) == STRSXP && Rf_length(tolerance) == 1)
        return sampleToleranceNamed(Rcpp::as<std::string>(tolerance));
    if ((TYPEOF(tolerance) == REALSXP || TYPEOF(tolerance) == INTSXP) && Rf_length(tolerance) == 1)
        return sampleTolerance(Rcpp::as<double>(tolerance));
    throw std::invalid_argument("tolerance takes one number of percentage points");
}

// The classes: a system by name, or a triangle file's (not both).
void systemOf(SEXP system, SEXP file, SampleOptions& o)
{
    const std::string name = Rcpp::as<std::string>(system);
    if (Rf_isNull(file)) {
        sampleSystemNamed(name, o);
        return;
    }
    if (name != "korven")
        throw std::invalid_argument("system and system_file both choose the classes; give one");
    sampleSystemFile(Rcpp::as<std::string>(file), o);
}

SampleOptions optionsOf(SEXP system, SEXP file, SEXP units, SEXP tolerance, SEXP siltByDifference,
    SEXP round, SEXP limits)
{
    SampleOptions o;
    o.inputLimits = sampleLimitsNamed(Rcpp::as<std::string>(limits));
    systemOf(system, file, o);
    o.unit = sampleUnitNamed(Rcpp::as<std::string>(units));
    o.tolerance = toleranceOf(tolerance);
    o.siltByDifference = Rcpp::as<bool>(siltByDifference);
    o.round = Rcpp::as<bool>(round);
    return o;
}

const double* siltOf(SEXP silt, R_xlen_t n)
{
    if (Rf_isNull(silt))
        return nullptr;
    if (Rf_xlength(silt) != n)
        throw std::invalid_argument("sand, silt and clay must have one length");
    return REAL(silt);
}

} // namespace

// With `levels` (the system's class names) a factor: a class's code is its place among
// them, and the codes of no class are NA.
extern "C" SEXP korven_codes(SEXP sand, SEXP silt, SEXP clay, SEXP system, SEXP units,
    SEXP tolerance, SEXP siltByDifference, SEXP round, SEXP groups, SEXP threads, SEXP levels,
    SEXP limits, SEXP file)
{
    BEGIN_RCPP
    const SampleOptions o
        = optionsOf(system, file, units, tolerance, siltByDifference, round, limits);
    const R_xlen_t n = Rf_xlength(sand);
    if (Rf_xlength(clay) != n)
        throw std::invalid_argument("sand, silt and clay must have one length");
    const SampleCoder coder(
        o, Rcpp::as<bool>(groups) ? SampleCoder::Target::Groups : SampleCoder::Target::Classes);
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(n));
    coder.classify(REAL(sand), siltOf(silt, n), REAL(clay), codes.data(), std::size_t(n),
        Rcpp::as<unsigned>(threads), 1);
    Rcpp::IntegerVector out(n);
    if (Rf_isNull(levels)) {
        for (R_xlen_t i = 0; i < n; ++i)
            out[i] = codes[std::size_t(i)];
        return out;
    }
    const int classes = Rf_length(levels);
    for (R_xlen_t i = 0; i < n; ++i) {
        const int code = codes[std::size_t(i)];
        out[i] = code >= 1 && code <= classes ? code : NA_INTEGER;
    }
    out.attr("levels") = levels;
    out.attr("class") = "factor";
    return out;
    END_RCPP
}

extern "C" SEXP korven_whole_percentages(SEXP sand, SEXP silt, SEXP clay, SEXP units,
    SEXP tolerance, SEXP siltByDifference, SEXP threads)
{
    BEGIN_RCPP
    SampleOptions o = optionsOf(Rf_mkString("korven"), R_NilValue, units, tolerance,
        siltByDifference, Rf_ScalarLogical(TRUE), Rf_mkString("2,50,2000"));
    const R_xlen_t n = Rf_xlength(sand);
    if (Rf_xlength(clay) != n)
        throw std::invalid_argument("sand, silt and clay must have one length");
    std::vector<std::int32_t> p(static_cast<std::size_t>(3 * n));
    sampleWholePercentages(REAL(sand), siltOf(silt, n), REAL(clay), p.data(), std::size_t(n), o,
        Rcpp::as<unsigned>(threads), 1);
    Rcpp::IntegerMatrix out(n, 3);
    for (R_xlen_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            const std::int32_t v = p[std::size_t(3 * i + k)];
            out(i, k) = v < 0 ? NA_INTEGER : v;
        }
    return out;
    END_RCPP
}

extern "C" SEXP korven_categories(SEXP system, SEXP file, SEXP tolerance, SEXP groups)
{
    BEGIN_RCPP
    SampleOptions o;
    systemOf(system, file, o);
    o.tolerance = toleranceOf(tolerance);
    const SampleCoder coder(
        o, Rcpp::as<bool>(groups) ? SampleCoder::Target::Groups : SampleCoder::Target::Classes);
    const auto& categories = coder.categories();
    Rcpp::IntegerVector codes(categories.size());
    Rcpp::CharacterVector names(categories.size());
    for (std::size_t i = 0; i < categories.size(); ++i) {
        codes[i] = categories[i].code;
        names[i] = Rcpp::String(categories[i].name, CE_UTF8);
    }
    return Rcpp::List::create(Rcpp::Named("code") = codes, Rcpp::Named("name") = names);
    END_RCPP
}

extern "C" void R_init_korven(DllInfo* dll)
{
    static const R_CallMethodDef methods[] = {
        { "korven_codes", (DL_FUNC)&korven_codes, 13 },
        { "korven_whole_percentages", (DL_FUNC)&korven_whole_percentages, 7 },
        { "korven_categories", (DL_FUNC)&korven_categories, 4 },
        { nullptr, nullptr, 0 },
    };
    R_registerRoutines(dll, nullptr, methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
