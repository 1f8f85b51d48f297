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
#   have, are left out instead of written as empty links;
# - each parameter becomes a control input port after JUCE's ports, in
#   JUCE's order, its symbol the parameter's id, with the range, default,
#   unit and texts JUCE wrote for it; the patch properties JUCE declared for
#   them are taken out (Lv2Entry.cpp serves the ports). Hosts keep and
#   restore the values of control ports; of properties they keep none;
# - the ports and the output say they take Ardour's automation messages,
#   by which the plug-in gives Ardour the values a restored state set.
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

# Moves JUCE's parameter descriptions into control ports.
function(qv_parameters_as_ports)
  # (Matches hold no ";", which would split CMake's lists.)
  string(REGEX MATCHALL "lv2:index [0-9]+" _indices "${_text}")
  list(LENGTH _indices _index)
  string(REGEX MATCHALL "\nplug:[A-Za-z0-9_]+\n\ta lv2:Parameter" _heads "${_text}")
  if(NOT _heads)
    message(FATAL_ERROR "${_file}: no parameters found; nothing was changed")
  endif()
  set(_ports "")
  foreach(_head ${_heads})
    string(REGEX REPLACE "^\nplug:([A-Za-z0-9_]+)\n.*" "\\1" _symbol "${_head}")
    set(_head "\nplug:${_symbol}\n\ta lv2:Parameter ;\n")
    string(FIND "${_text}" "${_head}" _at)
    string(LENGTH "${_head}" _length)
    math(EXPR _from "${_at} + ${_length}")
    string(SUBSTRING "${_text}" ${_from} -1 _rest)
    string(FIND "${_rest}" " .\n" _end)
    if(_end EQUAL -1)
      message(FATAL_ERROR "${_file}: the description of ${_symbol} does not end; nothing was changed")
    endif()
    string(SUBSTRING "${_rest}" 0 ${_end} _body)
    if(NOT _body MATCHES "\trdfs:label \"[^\"]*\" ;\n")
      message(FATAL_ERROR "${_file}: ${_symbol} has no label; nothing was changed")
    endif()
    # Its own label and range (one tab in), not its texts' labels.
    set(_body "\n${_body}")
    string(REGEX REPLACE "\n\trdfs:label (\"[^\"]*\") ;" "\n\tlv2:name \\1 ;" _body "${_body}")
    string(REGEX REPLACE "\n\trdfs:range [^\n]*" "" _body "${_body}")
    string(REPLACE "\n\t" "\n\t\t" _body "${_body}")
    string(APPEND _ports " , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index ${_index} ;\n\t\tlv2:symbol \"${_symbol}\" ;"
      "\n\t\tlv2:portProperty <http://ardour.org/lv2/automate#automationController> ;${_body} ;\n\t]")
    math(EXPR _index "${_index} + 1")
    math(EXPR _cut "${_end} + 3")
    string(SUBSTRING "${_rest}" ${_cut} -1 _rest)
    string(SUBSTRING "${_text}" 0 ${_at} _before)
    set(_text "${_before}${_rest}")
  endforeach()
  string(REGEX REPLACE "\tpatch:(writable|readable)\n(\t\tplug:[A-Za-z0-9_]+ [,;]\n)+" "" _text "${_text}")
  string(FIND "${_text}" "\t] ;\n\topts:supportedOption" _last REVERSE)
  if(_last EQUAL -1)
    message(FATAL_ERROR "${_file}: the end of the port list not found; nothing was changed")
  endif()
  math(EXPR _after "${_last} + 2")
  string(SUBSTRING "${_text}" 0 ${_after} _before)
  string(SUBSTRING "${_text}" ${_after} -1 _rest)
  set(_text "${_before}${_ports}${_rest}" PARENT_SCOPE)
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
  qv_parameters_as_ports()
  qv_edit("\t\t\tpatch:Message ;\n\t\tlv2:designation lv2:control ;\n\t\tlv2:index 7 ;"
          "\t\t\tpatch:Message ,\n\t\t\t<http://ardour.org/lv2/automate#automationControl> ;\n\t\tlv2:designation lv2:control ;\n\t\tlv2:index 7 ;")
  file(WRITE "${_file}" "${_text}")
endif()
