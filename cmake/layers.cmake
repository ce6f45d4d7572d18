# The layering of the libraries, enforced at configure time.
#
# Each library of the product names its layer with kestrin_layer(). A library
# may link libraries of its own layer and of the layers below it, never of a
# layer above; front ends (shell, cli) do not link each other; only the shell
# links Qt Widgets. Test and benchmark programs may link anything.
set(KESTRIN_LAYERS text presence link core i18n reader radio app bridge site front sim testsupport)
set(KESTRIN_LAYER_RANK_text 0)
# Visits from tag reads: pure, like the text helpers.
set(KESTRIN_LAYER_RANK_presence 0)
set(KESTRIN_LAYER_RANK_link 1)
set(KESTRIN_LAYER_RANK_core 2)
set(KESTRIN_LAYER_RANK_i18n 3)
set(KESTRIN_LAYER_RANK_reader 4)
set(KESTRIN_LAYER_RANK_radio 5)
set(KESTRIN_LAYER_RANK_app 6)
# The MQTT bridge: below the front ends, which may use it.
set(KESTRIN_LAYER_RANK_bridge 7)
# The site console (kestrin site): above the bridge, below the command line
# that dispatches to it.
set(KESTRIN_LAYER_RANK_site 8)
set(KESTRIN_LAYER_RANK_front 9)
# The simulator uses the text helpers and the wire format only; test support
# may use anything.
set(KESTRIN_LAYER_RANK_sim 2)
set(KESTRIN_LAYER_RANK_testsupport 10)

set_property(GLOBAL PROPERTY KESTRIN_LAYERED_TARGETS "")

# kestrin_layer(TARGET LAYER [FRONT name]): LAYER is one of KESTRIN_LAYERS;
# FRONT names the front end (shell, cli) of a front-layer library.
function(kestrin_layer target layer)
  cmake_parse_arguments(L "" "FRONT" "" ${ARGN})
  if(NOT layer IN_LIST KESTRIN_LAYERS)
    message(FATAL_ERROR "${target}: unknown layer '${layer}'")
  endif()
  set_property(TARGET ${target} PROPERTY KESTRIN_LAYER ${layer})
  set_property(TARGET ${target} PROPERTY KESTRIN_FRONT "${L_FRONT}")
  set_property(GLOBAL APPEND PROPERTY KESTRIN_LAYERED_TARGETS ${target})
endfunction()

function(kestrin_check_layers)
  get_property(targets GLOBAL PROPERTY KESTRIN_LAYERED_TARGETS)
  foreach(t ${targets})
    get_target_property(layer ${t} KESTRIN_LAYER)
    get_target_property(front ${t} KESTRIN_FRONT)
    if(front STREQUAL "shell")
      get_target_property(sdeps ${t} LINK_LIBRARIES)
      if(sdeps AND "kestrin_site" IN_LIST sdeps)
        message(FATAL_ERROR "layering: ${t} (shell) links the site console")
      endif()
    endif()
    set(rank ${KESTRIN_LAYER_RANK_${layer}})
    get_target_property(deps ${t} LINK_LIBRARIES)
    if(NOT deps)
      set(deps "")
    endif()
    foreach(d ${deps})
      if(d STREQUAL "Qt6::Widgets" AND NOT front STREQUAL "shell")
        message(FATAL_ERROR "layering: ${t} (${layer}) links Qt Widgets; only the shell may")
      endif()
      if(NOT TARGET ${d})
        continue()
      endif()
      get_target_property(dlayer ${d} KESTRIN_LAYER)
      if(NOT dlayer)
        continue()
      endif()
      set(drank ${KESTRIN_LAYER_RANK_${dlayer}})
      if(drank GREATER rank)
        message(FATAL_ERROR "layering: ${t} (${layer}) links ${d} (${dlayer}), a layer above it")
      endif()
      get_target_property(dfront ${d} KESTRIN_FRONT)
      if(dlayer STREQUAL "front" AND NOT dfront STREQUAL front)
        message(FATAL_ERROR "layering: front end ${t} links ${d} of another front end")
      endif()
    endforeach()
  endforeach()
endfunction()
