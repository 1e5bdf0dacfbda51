#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Plain C++. A test with a fresh scratch directory of its own, removed afterwards.
class ScratchDirTest : public testing::Test {
protected:
    explicit ScratchDirTest(const char* prefix)
        : m_prefix(prefix)
    {
    }
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::temp_directory_path()
            / (m_prefix + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_prefix;
    std::filesystem::path m_dir;
};

// The fixture tables under tests/batch/fixtures: input, options, expected output.
struct TableFixture {
    const char* name;
    const char* input;
    std::vector<std::string> args;
    const char* expected;
};

inline const std::vector<TableFixture>& tableFixtures()
{
    static const std::vector<TableFixture> fixtures {
        { "semicolon_header_in_portuguese_no_final_line_end", "semicolon.csv", {},
            "semicolon.expected" },
        { "comma_with_quoted_delimiters_quotes_and_line_break", "quoted_comma.csv", {},
            "quoted_comma.expected" },
        { "tab_with_reordered_and_extra_columns", "tab_reordered.tsv", {},
            "tab_reordered.expected" },
        { "bom_accents_spaces_and_crlf", "bom_accents_crlf.csv", {}, "bom_accents_crlf.expected" },
        { "short_rows_and_bad_values", "short_rows_bad_values.csv", {},
            "short_rows_bad_values.expected" },
        { "decimals_rounded", "decimals.csv", { "--round" }, "decimals_round.expected" },
        { "decimals_invalid_without_round", "decimals.csv", {}, "decimals_plain.expected" },
        { "every_field_quoted", "quote_all.csv", {}, "quote_all.expected" },
        { "header_only", "header_only.csv", {}, "header_only.expected" },
        { "lone_cr_line_ends", "mac_cr.csv", {}, "mac_cr.expected" },
        { "every_line_end_kept_as_it_was", "mixed_line_ends.csv", {}, "mixed_line_ends.expected" },
        { "semicolon_header_with_a_comma_in_a_name", "semicolon_comma_names.csv", {},
            "semicolon_comma_names.expected" },
        { "embrapa_g_per_kg_units_in_header_sand_in_fractions", "embrapa_gkg_fractions.csv",
            { "--round" }, "embrapa_gkg_fractions.expected" },
        { "percent_one_decimal_within_a_tolerance", "percent_one_decimal.csv",
            { "--tolerance", "1" }, "percent_one_decimal_tolerance.expected" },
        { "windows_1252_spreadsheet_read_and_written_back_in_it", "windows1252.csv", {},
            "windows1252.expected" },
        { "usda_classes_of_exact_values_with_groups_and_a_tolerance", "standard_systems.csv",
            { "--system", "usda", "--grupamento", "--tolerance", "1" },
            "standard_systems_usda.expected" },
        { "groups_beside_the_programs_own_classes", "semicolon.csv", { "--grupamento" },
            "semicolon_grupamento.expected" },
        { "sibcs_classes_whole_numbers_as_the_dialog_reads_them", "standard_systems.csv",
            { "--system", "sibcs" }, "standard_systems_sibcs.expected" },
        { "sand_and_clay_only_silt_by_difference", "silt_by_difference.csv",
            { "--silt-by-difference", "--units", "g/kg" }, "silt_by_difference.expected" },
        // More commas than semicolons in the header; the rows settle it.
        { "size_ranges_in_the_header_decimal_commas", "size_range_header.csv", { "--round" },
            "size_range_header.expected" },
        { "size_ranges_in_the_header_columns_by_number", "size_range_header.csv",
            { "--round", "--sand", "2", "--silt", "3", "--clay", "4" },
            "size_range_header.expected" },
        { "title_lines_above_the_header_passed_through", "laboratory_title_lines.csv",
            { "--round" }, "laboratory_title_lines.expected" },
        { "pipe_from_a_database_export", "pipe_database_export.txt", {},
            "pipe_database_export.expected" },
        { "a_decimal_comma_in_a_comma_table_more_fields_than_the_header",
            "comma_decimals_unquoted.csv", {}, "comma_decimals_unquoted.expected" },
        { "decimals_classified_exactly_by_a_standard_system_without_round", "decimals_standard.csv",
            { "--system", "sibcs" }, "decimals_standard_sibcs.expected" },
        { "decimal_fractions_by_a_standard_system_without_round", "decimals_fraction.csv",
            { "--system", "usda", "--units", "fraction" }, "decimals_fraction_usda.expected" },
        { "decimal_g_per_kg_silt_by_difference_by_a_standard_system",
            "decimals_silt_by_difference.csv",
            { "--system", "sibcs", "--silt-by-difference", "--units", "g/kg" },
            "decimals_silt_by_difference_sibcs.expected" },
        { "database_floats_of_up_to_32_digits_classified_exactly", "database_floats.csv",
            { "--system", "usda", "--grupamento" }, "database_floats_usda.expected" },
        { "database_floats_apportioned", "database_floats.csv", { "--round" },
            "database_floats_round.expected" },
        { "used_columns_show_the_scaled_values_classified", "used_values_scaled.csv",
            { "--system", "usda", "--tolerance", "1" }, "used_values_scaled_usda.expected" },
        { "values_out_of_range_named_under_round", "round_messages.csv", { "--round" },
            "round_messages_round.expected" },
        { "values_out_of_range_named_within_a_tolerance", "round_messages.csv",
            { "--tolerance", "1" }, "round_messages_tolerance.expected" },
        { "empty_rows_pass_through_with_laboratory_columns", "empty_rows.csv",
            { "--round", "--grupamento" }, "empty_rows_round.expected" },
        { "empty_rows_pass_through", "empty_rows.csv", {}, "empty_rows.expected" },
    };
    return fixtures;
}

inline std::string fixturePath(const std::string& file)
{
    return std::string(KORVEN_SOURCE_DIR) + "/tests/batch/fixtures/" + file;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
