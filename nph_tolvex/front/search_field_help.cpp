/*
 * Builds the help text from a constant table and a few functions that turn its entries into lines.
 * searchFieldsHelp begins with programUsage, then walks the table in order, taking an entry's
 * names from fieldHelpName and its values from fieldHelpValues. Field names, units, search types
 * and peak list formats are read from tables shared with other code, so a change there reaches the
 * help without an edit here; meanings, ranges and defaults are typed by hand and have to be kept
 * in step with the search. The functions change no shared state: each builds and returns a new
 * string, so they can be called in any order.
 */
#include "nph_tolvex/front/search_field_help.h"

#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/model/tolerances.h"

namespace vendrax {

namespace {

// One sentence shared by the entries of fields that are only recorded, so that they read alike.
// The table stores the pointer, which stays valid because a string literal lives as long as the
// program.
constexpr const char* kRecordedOnly =
    "Kept with the search's parameters in the results file; the search itself does not use it.";
constexpr const char* kFreeText = "any text";
// Used by DECOY and CENTROID. ICAT and ERRORTOLERANT spell out their own text because they differ
// in what they say about a 1, so an edit here does not reach those two.
constexpr const char* kSwitchValues =
    "\"1\" or \"on\" to switch it on; \"off\", \"0\" or empty: off; any other text is off, with a warning";

}  // namespace

// The number of entries has to equal kSearchFieldHelpCount. One too many does not compile, but one
// too few does: the last element is then filled with null pointers, from which fieldHelpValues
// would build a string. A new entry therefore goes in together with a higher count. An entry with
// a vocabulary ends its values text in "one of", since the quoted names are added straight after
// it. Defaults are plain text too: "Tolvex generic" repeats the first element of kPeakListFormats
// by hand.
const std::array<search_field_help, kSearchFieldHelpCount> kSearchFieldHelp = {{
    {kFieldMP, kFieldMP, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldNM, kFieldNM, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldCOM, kFieldCOM, "Search title, shown in the job list and the results.", kFreeText, field_vocabulary::kNone,
     "none"},
    {kFieldIATOL, kFieldIYSTOL, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldSEG, kFieldSEG,
     "Protein mass in kDa, for a fingerprint: every entry is searched whatever its length, and each protein is "
     "scored on its best stretch of as many residues as the upper end of the mass window (SEG with SEGT and SEGTU) "
     "holds at 111 Da a residue; its masses matched outside that stretch are not assigned to it nor counted by its "
     "score. Intensity groups and mixtures are then switched off.",
     "a number from 1 to 1000", field_vocabulary::kNone, "no limit"},
    {kFieldSEGT, kFieldSEGT, "Tolerance of the protein mass SEG.", "a number", field_vocabulary::kNone, "0"},
    {kFieldSEGTU, kFieldSEGTU, "Unit of SEGT.", "one of", field_vocabulary::kUnits, "%"},
    {kFieldLTOL, kFieldLTOL, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldTOL, kFieldTOL, "Peptide mass tolerance.", "a number above 0", field_vocabulary::kNone, "0.1"},
    {kFieldTOLU, kFieldTOLU, "Unit of TOL.", "one of", field_vocabulary::kUnits, "%"},
    {kFieldITH, kFieldITH, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldITOL, kFieldITOL, "Fragment ion mass tolerance.", "a number above 0", field_vocabulary::kNone, "0.1"},
    {kFieldITOLU, kFieldITOLU, "Unit of ITOL.", "one of", field_vocabulary::kFragmentUnits,
     "none (required unless SEARCH is PMF)"},
    {kFieldPFA, kFieldPFA, "Missed cleavages allowed.", "0 to 9 (more is taken as 9, with a warning)",
     field_vocabulary::kNone, "1"},
    {kFieldDB, kFieldDB, "Sequence database to search.", "a database name of the configuration's Databases section",
     field_vocabulary::kNone, "required"},
    {kFieldMODS, kFieldMODS, "Fixed modifications; repeated, each part adds its names.",
     "modification names, separated by commas, 1023 characters at most",
     field_vocabulary::kNone, "none"},
    {kFieldMASS, kFieldMASS, "Mass values.", "\"Monoisotopic\" or \"Average\"", field_vocabulary::kNone,
     "Monoisotopic"},
    {kFieldCLE, kFieldCLE, "Enzyme.", "an enzyme name of the enzymes file, or \"NONE\"", field_vocabulary::kNone,
     "required"},
    {kFieldFILE, kFieldFILE, "Peak list to search; on the command line, the path of the file.", "a file",
     field_vocabulary::kNone, "none (FILE or QUE is required)"},
    {kFieldPEAK, kFieldPEAK, "Kept in the results file; a value starting with AUTO is kept as the largest number "
                             "of peaks of a query.",
     kFreeText, field_vocabulary::kNone, "none"},
    {kFieldQUE, kFieldQUE,
     "Query lines: masses with their qualifiers; on the command line every word after QUE up to the word CLE or "
     "the next QUE, which begins another line. Not searched where a FILE is given (warning 585).",
     "query lines", field_vocabulary::kNone, "none (FILE or QUE is required)"},
    {kFieldTWO, kFieldTWO, "Former field of the default charge; CHARGE replaces it (its use gives a warning).",
     "\"1+ only\", \"2+ only\" or \"3+ and 2+\"", field_vocabulary::kNone, "none"},
    {kFieldSEARCH, kFieldSEARCH, "Search type: peptide mass fingerprint, sequence query or MS/MS ion search.",
     "one of", field_vocabulary::kSearchTypes, "SQ"},
    {kFieldUSERNAME, kFieldUSERNAME, "User's name, shown in the job list and the results.", kFreeText,
     field_vocabulary::kNone, "none"},
    {kFieldUSEREMAIL, kFieldUSEREMAIL,
     "User's e-mail address; the results are sent there when mailing users is switched on.", "an e-mail address",
     field_vocabulary::kNone, "none"},
    {kFieldCHARGE, kFieldCHARGE,
     "Charge of the queries that give none of their own. MS/MS spectra of a peak list that give no charge need it to "
     "name one (\"from file\" names none): without it the search is refused (message 514).",
     "charges such as \"2+\", \"1+, 2+ and 3+\", \"Mr\" (the masses are relative masses) or \"from file\"",
     field_vocabulary::kNone, "Mr"},
    {kFieldINTERMEDIATE, kFieldINTERMEDIATE,
     "The earlier results file whose queries the QUERY(n) lines of the query area re-search: its file name in the "
     "folder of the new results file, or its path as a search printed it, in any day's folder of the results folder.",
     "a file name or a path", field_vocabulary::kNone, "none"},
    {kFieldREPORT, kFieldREPORT, "Number of protein hits to report.", "a whole number, or \"AUTO\"",
     field_vocabulary::kNone, "AUTO"},
    {kFieldOVERVIEW, kFieldOVERVIEW, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldFORMAT, kFieldFORMAT, "Format of the peak list.", "one of", field_vocabulary::kPeakListFormats,
     "Tolvex generic"},
    {kFieldFORMVER, kFieldFORMVER,
     "Version of the search form; in mode 1 a value other than the option FormVersion gives a warning that the "
     "search page has been updated.",
     kFreeText, field_vocabulary::kNone, "none"},
    {kFieldFRAG, kFieldFRAG, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldIT_MODS, kFieldIT_MODS, "Variable modifications; repeated, each part adds its names.",
     "modification names, separated by commas, 1023 characters at most",
     field_vocabulary::kNone, "none"},
    {kFieldUSER00, kFieldUSER12, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldPRECURSOR, kFieldPRECURSOR, "Precursor mass of an MS/MS peak list in a format that gives none (Bruker XML, PerSeptive, Sciex API III).",
     "a number", field_vocabulary::kNone, "none"},
    {kFieldTAXONOMY, kFieldTAXONOMY, "Taxonomy the searched entries must belong to.",
     "a title of the taxonomy choice file", field_vocabulary::kNone, "every species"},
    {kFieldACCESSION, kFieldACCESSION,
     "Database entries to search, by accession, compared exactly; a list that no entry carries is refused, an "
     "accession that no entry carries is named in a warning.",
     "accessions, separated by blanks, commas or line ends", field_vocabulary::kNone, "every entry"},
    {kFieldREPTYPE, kFieldREPTYPE, kRecordedOnly, kFreeText, field_vocabulary::kNone, "none"},
    {kFieldSUBCLUSTER, kFieldSUBCLUSTER, "Sub-cluster of the cluster to search on.",
     "-1 (any) to 49; other values give 0", field_vocabulary::kNone, "0"},
    {kFieldICAT, kFieldICAT, "\"on\": the quantitation method is the option ICATQuantitationMethod.",
     "\"on\" to switch it on; \"off\", \"0\" or empty: off; any other text is off, with a warning",
     field_vocabulary::kNone, "off"},
    {kFieldINSTRUMENT, kFieldINSTRUMENT, "Instrument: which fragment ion series are matched.",
     "an instrument name of the fragmentation rules file", field_vocabulary::kNone, "Default"},
    {kFieldERRORTOLERANT, kFieldERRORTOLERANT,
     "Error-tolerant search: a second search stage, or a single pass over the entries of ACCESSION. With DECOY "
     "and without ACCESSION the search is refused (message 495, \"Decoy DB search is not allowed in "
     "error-tolerant mode\").",
     "\"1\" or \"on\" to switch it on (so does any text that holds a 1); \"off\", \"0\" or empty: off; any other "
     "text is off, with a warning",
     field_vocabulary::kNone, "off"},
    {kFieldFRAMES, kFieldFRAMES, "Translation frames of a nucleic acid database.",
     "frame numbers 1 to 6, separated by commas", field_vocabulary::kNone, "1,2,3,4,5,6"},
    {kFieldCUTOUT, kFieldCUTOUT, "Precursor cut-out: the range of fragment masses around the precursor left out.",
     "LOWER,UPPER, or -1 for none", field_vocabulary::kNone, "the option PrecursorCutOut"},
    {kFieldUSERID, kFieldUSERID, "User id of the search, checked against the user's session.", "a whole number",
     field_vocabulary::kNone, "the session's user id"},
    {kFieldQUANTITATION, kFieldQUANTITATION, "Quantitation method.",
     "a method name of the quantitation file", field_vocabulary::kNone, "none"},
    {kFieldDECOY, kFieldDECOY,
     "Also search a decoy database. Not with an error-tolerant second stage (ERRORTOLERANT without ACCESSION): "
     "that search is refused with message 495.",
     kSwitchValues, field_vocabulary::kNone, "off"},
    {kFieldPEP_ISOTOPE_ERROR, kFieldPEP_ISOTOPE_ERROR,
     "Number of 13C peaks by which the precursor mass may be off.", "a whole number", field_vocabulary::kNone, "0"},
    {kFieldCENTROID, kFieldCENTROID,
     "Centroiding of the fragment peaks: peaks within the option CentroidWidth (Da) of a more intense one merge "
     "into it at their intensity-weighted mean mass.",
     kSwitchValues, field_vocabulary::kNone, "off"},
}};

// Walks the run from first to last, both included, so an entry for a single field has the same
// value in both and gives one name without a separator. A last below first would give an empty
// string.
std::string fieldHelpName(const search_field_help& help) {
  std::string names;
  // The enumerator's number doubles as the index into form_field_table. The enumeration and that
  // table must keep the same order, and the fields of a run must be neighbours in it, or the help
  // shows wrong names.
  for (int field = help.first; field <= help.last; ++field) {
    // The separator goes in front of every name but the first, so the result has no trailing comma
    // to remove.
    if (!names.empty()) names += ", ";
    names += form_field_table[static_cast<std::size_t>(field)];
  }
  return names;
}

// Starts from the entry's own text and adds the quoted names of its vocabulary. For FORMAT, "one
// of" grows to: one of "Tolvex generic", "Sequest (.DTA)", and so on through the list.
std::string fieldHelpValues(const search_field_help& help) {
  std::string values = help.values;
  // Works on the string above through a reference, so each call lengthens the result itself. The
  // caller says whether the value is the first of the list, because the entry's text is already in
  // the string and its being non-empty tells nothing.
  auto append = [&values](const char* value, bool first) {
    // Separator and opening quote are added in one go: a blank sets the first value off from the
    // entry's text, a comma and a blank set off the later ones.
    values += first ? " \"" : ", \"";
    values += value;
    values += '"';
  };
  // There is no default branch: a vocabulary added to the enumeration without a case here would
  // print the entry's text alone, ending in a bare "one of".
  switch (help.vocabulary) {
    case field_vocabulary::kNone:
      break;
    case field_vocabulary::kUnits:
    case field_vocabulary::kFragmentUnits: {
      // A flag rather than a test for unit 0, because fragment units skip unit 0: their list would
      // otherwise begin with a comma.
      bool first = true;
      for (int unit = 0; unit < kToleranceUnitCount; ++unit) {
        // A fragment tolerance is absolute: no "%" or "ppm".
        if (help.vocabulary == field_vocabulary::kFragmentUnits && (unit == 0 || unit == 2)) continue;
        append(kToleranceUnitNames[unit], first);
        // Reached only after a name was added. For fragment units the skipped unit 0 leaves the
        // flag set, so unit 1 is written as the first name.
        first = false;
      }
      break;
    }
    case field_vocabulary::kSearchTypes:
      // The test for the first element compares addresses, not text, so it depends on no later
      // element holding the same pointer as the first.
      for (const char* type : searchTextTables().searchTypes) append(type, type == searchTextTables().searchTypes[0]);
      break;
    case field_vocabulary::kPeakListFormats:
      // Again a comparison of pointers; the ten format names all differ, so only "Tolvex generic"
      // is taken as the first.
      for (const char* format : kPeakListFormats) append(format, format == kPeakListFormats[0]);
      break;
  }
  return values;
}

// The path is inserted as the caller gives it, so the command lines shown carry the caller's
// spelling of the program.
std::string programUsage(const std::string& programPath) {
  std::string text = "Usage:\n";
  text += "  " + programPath + " 1\n";
  text += "      the search that a search form posts, as the web server runs it\n";
  // The mode and -commandline stand before the first NAME; readCommandLineRequest expects its
  // arguments to begin at that name, with these two already passed over.
  text += "  " + programPath + " 1 -commandline NAME VALUE NAME VALUE ... FILE PEAK_LIST\n";
  text += "  " + programPath + " --version\n";
  text += "  " + programPath + " --help\n";
  text += "      this text and every field of a command-line search\n\n";
  // The paragraphs are adjacent literals joined into a single string, so each line needs its own
  // line feed. What they say about '_' and backslashes describes commandLineValue and has to
  // change with it.
  text +=
      "A search from the command line gives the fields of the search form as NAME VALUE pairs after\n"
      "the mode and -commandline (at least three pairs); FILE names the peak list, as typed. In\n"
      "other values '_' stands for a blank and backslashes are left out: a value that must hold\n"
      "'_' (a database such as my_db, an enzyme such as Asp-N_ambic, an accession such as\n"
      "sp|P00924|ENO1_YEAST) goes in a request on standard input, as a web server sends it\n"
      "(CONTENT_TYPE and CONTENT_LENGTH set; docs/running-searches.md shows one). The program\n"
      "prints SUCCESS and the path of the results file, or FATAL_ERROR with the message that ended\n"
      "the search; the other messages the search page would show (warnings, and those before a\n"
      "refusal) go to standard error.\n\n"
      "Options: -f RESULTS_FILE (the results file instead of one in the data folder),\n"
      "--jobNumber N, --taskID ID, --sessionID ID.\n";
  return text;
}

std::string searchFieldsHelp(const std::string& programPath) {
  // programUsage already ends its last line, so the line feed in front of "Fields" makes a blank
  // line.
  std::string text = programUsage(programPath) + "\nFields (names in any case):\n";
  for (const search_field_help& help : kSearchFieldHelp) {
    // The leading line feed separates the entries by a blank line. Names are indented by two
    // blanks and their details by six, so the names stand out.
    text += "\n  " + fieldHelpName(help) + "\n";
    // The explicit std::string is needed because a literal and a const char* are both pointers and
    // cannot be added; the values line below does without it, as fieldHelpValues returns a string.
    text += std::string("      ") + help.meaning + "\n";
    text += "      Values: " + fieldHelpValues(help) + "\n";
    text += std::string("      Default: ") + help.defaultValue + "\n";
  }
  return text;
}

}  // namespace vendrax
