# The layers of vomsa.dll and the include paths that keep them apart.
#
# A target's include path holds one folder per target under
# build/<tree>/layers/<target>/: links to the source folders it owns and, in
# vomsa/, to the public headers (include/vomsa) it implements. A target sees
# its own folder and those of the targets it links, nothing else, so an
# #include of a layer it may not use fails to compile: the file is not found.
# Write includes as "folder/File.h", never with "../".

# vomsa_headers(TARGET [FOLDERS folder...] [FILES folder/File.h ...] [API Header.h ...])
#   Puts TARGET's own source folders, single headers of other folders and
#   public headers (include/vomsa/Header.h, seen as "vomsa/Header.h") on its
#   include path and on the path of every target that links it.
function(vomsa_headers target)
  cmake_parse_arguments(H "" "" "FOLDERS;FILES;API" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${dir})  # links of an earlier configure run
  file(MAKE_DIRECTORY ${dir})
  set(links)
  foreach(folder ${H_FOLDERS})
    if(NOT IS_DIRECTORY ${VOMSA_ROOT}/${folder})
      message(FATAL_ERROR "${target}: no source folder '${folder}'")
    endif()
    list(APPEND links ${folder} ${folder})
  endforeach()
  foreach(file ${H_FILES})
    list(APPEND links ${file} ${file})
  endforeach()
  foreach(header ${H_API})
    list(APPEND links include/vomsa/${header} vomsa/${header})
  endforeach()
  while(links)
    list(POP_FRONT links from to)
    if(NOT EXISTS ${VOMSA_ROOT}/${from})
      message(FATAL_ERROR "${target}: no '${from}' in the source tree")
    endif()
    get_filename_component(parent ${dir}/${to} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${VOMSA_ROOT}/${from} ${dir}/${to} SYMBOLIC)
  endwhile()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()

# vomsa_layer(NAME FOLDERS folder... [API Header.h ...] [PUBLIC target...]
#             [PRIVATE target...] [LIBS library...])
#   One layer of vomsa.dll: an object library of the sources its folders add
#   (each folder's CMakeLists.txt: target_sources(NAME PRIVATE ...)).
#   PUBLIC   layers its own headers include (whoever uses it sees them too)
#   PRIVATE  layers and libraries only its sources use
#   LIBS     system libraries it calls
function(vomsa_layer name)
  cmake_parse_arguments(L "" "" "FOLDERS;API;PUBLIC;PRIVATE;LIBS" ${ARGN})
  add_library(${name} OBJECT)
  target_compile_definitions(${name} PUBLIC VOMSA_BUILD)
  vomsa_headers(${name} FOLDERS ${L_FOLDERS} API Export.h ${L_API})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE} ${L_LIBS})
  set_property(GLOBAL APPEND PROPERTY VOMSA_LAYERS ${name})
endfunction()

# vomsa_layer_closure(OUT LAYER)
#   LAYER and every layer it names, directly or through the layers it names,
#   PUBLIC and PRIVATE alike (its objects call into both). Call it once every
#   layer is declared.
function(vomsa_layer_closure out layer)
  get_property(layers GLOBAL PROPERTY VOMSA_LAYERS)
  set(seen)
  set(todo ${layer})
  while(todo)
    list(POP_FRONT todo current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(named ${current} LINK_LIBRARIES)
    foreach(item ${named})
      if(item IN_LIST layers)
        list(APPEND todo ${item})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
