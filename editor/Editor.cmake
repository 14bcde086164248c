# Included by plugin/CMakeLists.txt: the editor is part of the plug-in's shared code
# (the target "Colvane"), so the tests drive exactly the editor that ships.
set(COLVANE_EDITOR_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Theme.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FerlaneLookAndFeel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PluginEditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenGeometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenReadouts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenPlots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CorrelationMeter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SpectrumBlock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Background.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Emblem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Presets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HertzText.cpp)
target_sources(Colvane PRIVATE ${COLVANE_EDITOR_SOURCES})
target_include_directories(Colvane PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# The fonts are compiled in, so the editor looks the same whatever the machine has.
juce_add_binary_data(ColvaneFonts
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/resources/Anton-Regular.ttf
        ${CMAKE_CURRENT_LIST_DIR}/resources/IBMPlexMono-Regular.ttf
        ${CMAKE_CURRENT_LIST_DIR}/resources/IBMPlexMono-SemiBold.ttf
        ${CMAKE_CURRENT_LIST_DIR}/resources/CinzelDecorative-Bold.ttf
        ${CMAKE_CURRENT_LIST_DIR}/resources/PT_Serif-Web-Regular.ttf)
target_link_libraries(Colvane PUBLIC ColvaneFonts)

set_source_files_properties(${COLVANE_EDITOR_SOURCES}
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wshadow;-Wnon-virtual-dtor")
