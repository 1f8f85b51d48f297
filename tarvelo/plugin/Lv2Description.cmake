# cmake -DBUNDLE=<the .lv2 bundle folder> -P Lv2Description.cmake
# Completes the description JUCE's helper wrote for the LV2 bundle:
# - the "Reference" bus (the second input group) is marked as a side-chain:
#   its ports get lv2:isSideChain, the group pg:sideChainOf the main input,
#   so hosts do not take its ports for main inputs. JUCE calls them
#   connectionOptional, but its wrapper copies from every input port without
#   looking: a host that took the word and left them unconnected would crash
#   it. They are plain ports instead, which hosts feed silence when unused;
# - its two ports are named "Reference L" and "Reference R" instead of
#   JUCE's "Audio In 3/4"; their symbols, which hosts keep in sessions,
#   stay as they are;
# - Strength and Reduction carry their units (% and dB) for hosts' own
#   controls;
# - the maintainer's web and mail addresses, which the company does not
#   have, are left out instead of written as empty links.
# Each edit must find what it changes: a JUCE whose text differs fails the
# build instead of shipping an unmarked side-chain.
set(_file "${BUNDLE}/dsp.ttl")
if(NOT EXISTS "${_file}")
  message(FATAL_ERROR "no ${_file}: JUCE's helper wrote no description")
endif()
file(READ "${_file}" _text)

function(qv_edit from to)
  string(FIND "${_text}" "${from}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${_file}: \"${from}\" not found; nothing was changed")
  endif()
  string(REPLACE "${from}" "${to}" _text "${_text}")
  set(_text "${_text}" PARENT_SCOPE)
endfunction()

if(NOT _text MATCHES "lv2:isSideChain")
  qv_edit("pg:group plug:input_group_2 ;\n\t\tlv2:portProperty lv2:connectionOptional ;"
          "pg:group plug:input_group_2 ;\n\t\tlv2:portProperty lv2:isSideChain ;")
  qv_edit("plug:input_group_2\n\ta pg:InputGroup ;"
          "plug:input_group_2\n\ta pg:InputGroup ;\n\tpg:sideChainOf plug:input_group_1 ;")
  qv_edit("lv2:symbol \"audio_in_3\" ;\n\t\tlv2:name \"Audio In 3\" ;"
          "lv2:symbol \"audio_in_3\" ;\n\t\tlv2:name \"Reference L\" ;")
  qv_edit("lv2:symbol \"audio_in_4\" ;\n\t\tlv2:name \"Audio In 4\" ;"
          "lv2:symbol \"audio_in_4\" ;\n\t\tlv2:name \"Reference R\" ;")
  qv_edit("rdfs:label \"Strength\" ;" "rdfs:label \"Strength\" ;\n\tunits:unit units:pc ;")
  qv_edit("rdfs:label \"Reduction\" ;" "rdfs:label \"Reduction\" ;\n\tunits:unit units:db ;")
  qv_edit("\t\tfoaf:homepage <> ;\n" "")
  qv_edit("\t\tfoaf:mbox <> ;\n" "")
  file(WRITE "${_file}" "${_text}")
endif()
