// The registry of tag numbers: every TIFF, EXIF, DNG, GPS and maker-note tag
// the program reads or writes, declared once with its display name.
//
// A tag number means different things in different directories, so the tags
// come in spaces, each its own list and namespace: tag:: for IFD0, sub-IFDs,
// EXIF and interoperability directories; gps_tag:: for GPS directories; and
// one per maker-note or vendor directory. Each list entry is
// X(constant, number, display name); an empty display name means the tag is
// not shown by name (the tag-information rows show its number). Add a tag
// here, never as a local constant; a number used twice within one space
// does not compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// TIFF 6.0, TIFF/EP, EXIF 2.32, DNG and XMP/IPTC carriers.
#define OSPRANE_TIFF_TAGS(X)                                         \
  X(InteropIndex, 1, "")                                             \
  X(NewSubfileType, 254, "Subfile Type")                             \
  X(ImageWidth, 256, "Image Width")                                  \
  X(ImageLength, 257, "Image Height")                                \
  X(BitsPerSample, 258, "Bits Per Sample")                           \
  X(Compression, 259, "Compression")                                 \
  X(PhotometricInterpretation, 262, "Photometric Interpretation")    \
  X(ImageDescription, 270, "Image Description")                      \
  X(Make, 271, "Make")                                               \
  X(Model, 272, "Model")                                             \
  X(StripOffsets, 273, "")                                           \
  X(Orientation, 274, "Orientation")                                 \
  X(SamplesPerPixel, 277, "Samples Per Pixel")                       \
  X(RowsPerStrip, 278, "Rows Per Strip")                             \
  X(StripByteCounts, 279, "")                                        \
  X(XResolution, 282, "X Resolution")                                \
  X(YResolution, 283, "Y Resolution")                                \
  X(PlanarConfiguration, 284, "Planar Configuration")                \
  X(GrayResponseCurve, 291, "")                                      \
  X(ResolutionUnit, 296, "Resolution Unit")                          \
  X(Software, 305, "Software")                                       \
  X(DateTime, 306, "Date/Time Modified")                             \
  X(Artist, 315, "Artist")                                           \
  X(Predictor, 317, "")                                              \
  X(WhitePoint, 318, "White Point")                                  \
  X(PrimaryChromaticities, 319, "Primary Chromaticities")            \
  X(TileWidth, 322, "")                                              \
  X(TileLength, 323, "")                                             \
  X(TileOffsets, 324, "")                                            \
  X(TileByteCounts, 325, "")                                         \
  X(SubIfds, 330, "")                                                \
  X(SampleFormat, 339, "")                                           \
  X(JpegInterchangeFormat, 513, "")                                  \
  X(JpegInterchangeFormatLength, 514, "")                            \
  X(YCbCrCoefficients, 529, "")                                      \
  X(YCbCrPositioning, 531, "YCbCr Positioning")                      \
  X(ReferenceBlackWhite, 532, "Reference Black/White")               \
  X(XmlPacket, 700, "")                                              \
  X(Rating, 18246, "")                                               \
  X(SonyToneCurve, 28688, "")                                        \
  X(SonyVignettingState, 28721, "")                                  \
  X(SonyVignettingParameters, 28722, "")                             \
  X(SonyChromaticAberrationState, 28724, "")                         \
  X(SonyChromaticAberrationParameters, 28725, "")                    \
  X(SonyDistortionState, 28726, "")                                  \
  X(SonyDistortionParameters, 28727, "")                             \
  X(SonyBlackLevel, 29456, "")                                       \
  X(SonyWbRggbLevels, 29459, "")                                     \
  X(SonyCropOrigin, 29895, "")                                       \
  X(SonyCropSize, 29896, "")                                         \
  X(CfaRepeatPatternDim, 33421, "CFA Repeat Pattern Dim")            \
  X(CfaPattern, 33422, "CFA Pattern")                                \
  X(KodakIfd, 33424, "")                                             \
  X(Copyright, 33432, "Copyright")                                   \
  X(ExposureTime, 33434, "Exposure Time")                            \
  X(FNumber, 33437, "F-Number")                                      \
  X(IptcNaa, 33723, "")                                              \
  X(LeafMosaic, 34310, "")                                           \
  X(ExifIfd, 34665, "")                                              \
  X(IccProfile, 34675, "")                                           \
  X(ExposureProgram, 34850, "Exposure Program")                      \
  X(SpectralSensitivity, 34852, "Spectral Sensitivity")              \
  X(GpsIfd, 34853, "")                                               \
  X(PhotographicSensitivity, 34855, "ISO Speed")                     \
  X(SensitivityType, 34864, "Sensitivity Type")                      \
  X(RecommendedExposureIndex, 34866, "Recommended Exposure Index")   \
  X(IsoSpeed, 34867, "")                                             \
  X(ExifVersion, 36864, "Exif Version")                              \
  X(DateTimeOriginal, 36867, "Date/Time Original")                   \
  X(DateTimeDigitized, 36868, "Date/Time Digitized")                 \
  X(OffsetTime, 36880, "Offset Time")                                \
  X(OffsetTimeOriginal, 36881, "Offset Time Original")               \
  X(OffsetTimeDigitized, 36882, "Offset Time Digitized")             \
  X(ComponentsConfiguration, 37121, "Components Configuration")      \
  X(CompressedBitsPerPixel, 37122, "Compressed Bits Per Pixel")      \
  X(ShutterSpeedValue, 37377, "Shutter Speed Value")                 \
  X(ApertureValue, 37378, "Aperture Value")                          \
  X(BrightnessValue, 37379, "Brightness Value")                      \
  X(ExposureBiasValue, 37380, "Exposure Compensation")               \
  X(MaxApertureValue, 37381, "Max Aperture Value")                   \
  X(SubjectDistance, 37382, "Subject Distance")                      \
  X(MeteringMode, 37383, "Metering Mode")                            \
  X(LightSource, 37384, "Light Source")                              \
  X(Flash, 37385, "Flash")                                           \
  X(FocalLength, 37386, "Focal Length")                              \
  X(SubjectArea, 37396, "Subject Area")                              \
  X(TiffEpStandardId, 37398, "TIFF/EP Standard ID")                  \
  X(TiffEpSensingMethod, 37399, "Sensing Method")                    \
  X(MakerNote, 37500, "Maker Note")                                  \
  X(UserComment, 37510, "User Comment")                              \
  X(SubSecTime, 37520, "Sub-second Time")                            \
  X(SubSecTimeOriginal, 37521, "Sub-second Time Original")           \
  X(SubSecTimeDigitized, 37522, "Sub-second Time Digitized")         \
  X(FlashpixVersion, 40960, "FlashPix Version")                      \
  X(ColorSpace, 40961, "Color Space")                                \
  X(PixelXDimension, 40962, "Pixel X Dimension")                     \
  X(PixelYDimension, 40963, "Pixel Y Dimension")                     \
  X(InteropIfd, 40965, "")                                           \
  X(FocalPlaneXResolution, 41486, "Focal Plane X Resolution")        \
  X(FocalPlaneYResolution, 41487, "Focal Plane Y Resolution")        \
  X(FocalPlaneResolutionUnit, 41488, "Focal Plane Resolution Unit")  \
  X(ExposureIndex, 41493, "Exposure Index")                          \
  X(SensingMethod, 41495, "Sensing Method")                          \
  X(FileSource, 41728, "File Source")                                \
  X(SceneType, 41729, "Scene Type")                                  \
  X(ExifCfaPattern, 41730, "CFA Pattern")                            \
  X(CustomRendered, 41985, "Custom Rendered")                        \
  X(ExposureMode, 41986, "Exposure Mode")                            \
  X(WhiteBalance, 41987, "White Balance")                            \
  X(DigitalZoomRatio, 41988, "Digital Zoom Ratio")                   \
  X(FocalLengthIn35mmFilm, 41989, "Focal Length in 35mm Film")       \
  X(SceneCaptureType, 41990, "Scene Capture Type")                   \
  X(GainControl, 41991, "Gain Control")                              \
  X(Contrast, 41992, "Contrast")                                     \
  X(Saturation, 41993, "Saturation")                                 \
  X(Sharpness, 41994, "Sharpness")                                   \
  X(SubjectDistanceRange, 41996, "Subject Distance Range")           \
  X(ImageUniqueId, 42016, "Image Unique ID")                         \
  X(CameraOwnerName, 42032, "Camera Owner Name")                     \
  X(BodySerialNumber, 42033, "Body Serial Number")                   \
  X(LensSpecification, 42034, "Lens Specification")                  \
  X(LensMake, 42035, "Lens Make")                                    \
  X(LensModel, 42036, "Lens Model")                                  \
  X(LensSerialNumber, 42037, "Lens Serial Number")                   \
  X(Gamma, 42240, "Gamma")                                           \
  X(PrintImageMatching, 50341, "Print Image Matching")               \
  X(DngVersion, 50706, "DNG Version")                                \
  X(DngBackwardVersion, 50707, "")               \
  X(UniqueCameraModel, 50708, "Unique Camera Model")                 \
  X(CfaPlaneColor, 50710, "")                         \
  X(CfaLayout, 50711, "")                                  \
  X(LinearizationTable, 50712, "")                                   \
  X(BlackLevelRepeatDim, 50713, "")            \
  X(BlackLevel, 50714, "")                                \
  X(BlackLevelDeltaH, 50715, "")                                     \
  X(BlackLevelDeltaV, 50716, "")                                     \
  X(WhiteLevel, 50717, "")                                \
  X(DefaultScale, 50718, "")                            \
  X(DefaultCropOrigin, 50719, "")                 \
  X(DefaultCropSize, 50720, "")                     \
  X(ColorMatrix1, 50721, "")                           \
  X(ColorMatrix2, 50722, "")                           \
  X(CameraCalibration1, 50723, "")               \
  X(CameraCalibration2, 50724, "")               \
  X(AnalogBalance, 50727, "")                          \
  X(AsShotNeutral, 50728, "")                                        \
  X(AsShotWhiteXy, 50729, "")                        \
  X(BaselineExposure, 50730, "")                    \
  X(BaselineSharpness, 50732, "")                  \
  X(CameraSerialNumber, 50735, "Camera Serial Number")               \
  X(LensInfo, 50736, "")                                             \
  X(CanonCfaPattern, 50656, "")                                      \
  X(CanonSlices, 50752, "")                                          \
  X(CanonRawType, 50885, "")                                         \
  X(CalibrationIlluminant1, 50778, "")       \
  X(CalibrationIlluminant2, 50779, "")       \
  X(ActiveArea, 50829, "")                                \
  X(ProfileHueSatMapDims, 50937, "")         \
  X(ProfileHueSatMapData1, 50938, "")                                \
  X(ProfileHueSatMapData2, 50939, "")                                \
  X(ProfileToneCurve, 50940, "")                                     \
  X(ForwardMatrix1, 50964, "")                       \
  X(ForwardMatrix2, 50965, "")                       \
  X(RowInterleaveFactor, 50975, "")                                  \
  X(ProfileLookTableDims, 50981, "")          \
  X(ProfileLookTableData, 50982, "")                                 \
  X(OpcodeList1, 51008, "")                                          \
  X(OpcodeList2, 51009, "")                                          \
  X(OpcodeList3, 51022, "")                                          \
  X(ProfileHueSatMapEncoding, 51107, "") \
  X(ProfileLookTableEncoding, 51108, "")  \
  X(BaselineExposureOffset, 51109, "")       \
  X(ProfileGainTableMap, 52525, "")                                  \
  X(SemanticName, 52526, "")                            \
  X(SemanticInstanceId, 52528, "")               \
  X(MaskSubArea, 52536, "")                             \
  X(ProfileGainTableMap2, 52544, "")                                 \
  X(ColumnInterleaveFactor, 52547, "")                               \
  X(Sr2Private, 50740, "")                                           \
  X(NikonCorrectionData, 51157, "")

// GPS directories.
#define OSPRANE_GPS_TAGS(X)                           \
  X(VersionId, 0, "GPS Version")                      \
  X(LatitudeRef, 1, "GPS Latitude Ref")               \
  X(Latitude, 2, "GPS Latitude")                      \
  X(LongitudeRef, 3, "GPS Longitude Ref")             \
  X(Longitude, 4, "GPS Longitude")                    \
  X(AltitudeRef, 5, "GPS Altitude Ref")               \
  X(Altitude, 6, "GPS Altitude")                      \
  X(TimeStamp, 7, "GPS Time Stamp")                   \
  X(SpeedRef, 12, "GPS Speed Ref")                    \
  X(Speed, 13, "GPS Speed")                           \
  X(ImgDirectionRef, 16, "GPS Img Direction Ref")     \
  X(ImgDirection, 17, "GPS Img Direction")            \
  X(MapDatum, 18, "GPS Map Datum")                    \
  X(DateStamp, 29, "GPS Date Stamp")

// IFD0 of Panasonic RW2 files (its private low numbers).
#define OSPRANE_PANASONIC_RAW_TAGS(X) \
  X(RawVersion, 1, "")            \
  X(SensorWidth, 2, "")           \
  X(SensorHeight, 3, "")          \
  X(SensorTopBorder, 4, "")       \
  X(SensorLeftBorder, 5, "")      \
  X(SensorBottomBorder, 6, "")    \
  X(SensorRightBorder, 7, "")     \
  X(CfaCode, 9, "")               \
  X(BitsPerSample, 10, "")        \
  X(Compression, 11, "")          \
  X(WhiteLimitRed, 14, "")        \
  X(WhiteLimitGreen, 15, "")      \
  X(WhiteLimitBlue, 16, "")       \
  X(Iso, 23, "")                  \
  X(BlackRed, 28, "")             \
  X(BlackGreen, 29, "")           \
  X(BlackBlue, 30, "")            \
  X(WbRed, 36, "")                \
  X(WbGreen, 37, "")              \
  X(WbBlue, 38, "")               \
  X(RawFormat, 45, "")            \
  X(JpegPreview, 46, "")          \
  X(CropTop, 47, "")              \
  X(CropLeft, 48, "")             \
  X(CropBottom, 49, "")           \
  X(CropRight, 50, "")            \
  X(IsoExtended, 55, "")          \
  X(Format8Param39, 57, "")       \
  X(Format8Param3A, 58, "")       \
  X(Format8Param3B, 59, "")       \
  X(Format8Param3C, 60, "")       \
  X(Format8Param3D, 61, "")       \
  X(Format8Param3E, 62, "")       \
  X(Format8Param3F, 63, "")       \
  X(Format8CodeTable, 64, "")     \
  X(Format8Param41, 65, "")       \
  X(Format8Param43, 67, "")       \
  X(Format8StripOffsets, 68, "")  \
  X(Format8StripColumns, 69, "")  \
  X(Format8StripBits, 70, "")     \
  X(Format8StripWidths, 71, "")   \
  X(Format8StripHeights, 72, "")  \
  X(RawDataOffset, 280, "")       \
  X(DistortionInfo, 281, "")     

// Panasonic maker notes.
#define OSPRANE_PANASONIC_NOTE_TAGS(X) \
  X(LensType, 81, "Lens Type")

// The lens-correction directory inside the raw directory's Nikon block
// (tag 51157).
#define OSPRANE_NIKON_CORRECTION_TAGS(X) \
  X(Distortion, 5, "")                   \
  X(OpticalCentre, 8, "")

// Nikon maker notes.
#define OSPRANE_NIKON_NOTE_TAGS(X) \
  X(WhiteBalanceLevels, 12, "")    \
  X(PreviewIfd, 17, "")            \
  X(NrwData, 20, "")               \
  X(ColorSpace, 30, "")            \
  X(BlackLevels, 61, "")           \
  X(CropArea, 69, "")              \
  X(LensData, 132, "")             \
  X(NefCompression, 147, "")       \
  X(LinearizationTable, 150, "")

// Sony maker notes: the focus-point tags, the enciphered block of
// white-balance levels, the model number and the full image size.
#define OSPRANE_SONY_NOTE_TAGS(X)  \
  X(Tag2010, 8208, "")             \
  X(FocusMode, 8219, "")           \
  X(AfAreaModeSetting, 8220, "")   \
  X(AfTracking, 8225, "")          \
  X(FocusLocation, 8231, "")       \
  X(FocusFrameSize, 8247, "")      \
  X(AfInfoEnciphered, 37890, "")   \
  X(ModelNumber, 45057, "")        \
  X(DynamicRangeOptimizer, 45093, "") \
  X(FullImageSize, 45099, "")

// The Sony SR2 locator directory and the deciphered SR2 private directory.
#define OSPRANE_SONY_SR2_TAGS(X) \
  X(BlockOffset, 29184, "")      \
  X(BlockLength, 29185, "")      \
  X(Key, 29217, "")              \
  X(BlackLevelOld, 29440, "")    \
  X(WbGrbgLevels, 29443, "")     \
  X(BlackLevel, 29456, "")       \
  X(WbRggbLevels, 29459, "")     \
  X(Crop, 29891, "")             \
  X(Wb4500, 30756, "")           \
  X(Wb8500, 30762, "")           \
  X(Wb6000, 30763, "")           \
  X(Wb3200, 30764, "")           \
  X(Wb2500, 30765, "")                  \
  X(VignettingState, 31100, "")         \
  X(VignettingParameters, 31101, "")    \
  X(ChromaticAberrationState, 31103, "") \
  X(ChromaticAberrationParameters, 31104, "") \
  X(DistortionState, 31105, "")         \
  X(DistortionParameters, 31106, "")

// The Kodak private directory that IFD0's tag 33424 points to.
#define OSPRANE_KODAK_TAGS(X) \
  X(Neutral, 2120, "")

// The Fujifilm raw directory inside a RAF file's raw block, and the pointer
// to it in the block's IFD0.
#define OSPRANE_FUJIFILM_RAW_TAGS(X) \
  X(RawIfd, 61440, "")               \
  X(RawWidth, 61441, "")             \
  X(RawHeight, 61442, "")            \
  X(BitsPerSample, 61443, "")        \
  X(RowStride, 61445, "")            \
  X(WordPacked, 61446, "")           \
  X(StripOffset, 61447, "")          \
  X(StripByteCount, 61448, "")       \
  X(BlackLevels, 61450, "")          \
  X(DistortionTable, 61451, "")      \
  X(WhiteBalanceLevels, 61454, "")   \
  X(VignettingTable, 61456, "")

// Olympus maker notes.
#define OSPRANE_OLYMPUS_NOTE_TAGS(X) \
  X(BlackLevels, 4114, "")             \
  X(RedBalance, 4119, "")              \
  X(BlueBalance, 4120, "")             \
  X(ValidBits, 4140, "")               \
  X(CameraSettings, 8224, "")          \
  X(ImageProcessing, 8256, "")

// The Olympus image-processing directory (maker-note tag 0x2040).
#define OSPRANE_OLYMPUS_PROCESSING_TAGS(X) \
  X(WhiteBalanceLevels, 256, "")           \
  X(BlackLevels, 1536, "")                 \
  X(CropLeft, 1554, "")                    \
  X(CropTop, 1555, "")                     \
  X(CropWidth, 1556, "")                   \
  X(CropHeight, 1557, "")

// Pentax maker notes.
#define OSPRANE_PENTAX_NOTE_TAGS(X) \
  X(ImageAreaOffset, 56, "")        \
  X(RawImageSize, 57, "")           \
  X(BlackPoint, 512, "")            \
  X(WhiteBalanceLevels, 513, "")    \
  X(HuffmanTable, 544, "")

// Samsung maker notes of SRW files.
#define OSPRANE_SAMSUNG_NOTE_TAGS(X) \
  X(SensorArea, 40976, "")           \
  X(EncryptionKey, 40992, "")        \
  X(WhiteBalanceLevels, 40993, "")   \
  X(BlackLevels, 41000, "")          \
  X(WhiteLevels, 41032, "")

// Epson maker notes of ERF files.
#define OSPRANE_EPSON_NOTE_TAGS(X) \
  X(PictureWidth, 523, "")         \
  X(PictureHeight, 524, "")        \
  X(BlackLevels, 1025, "")

// Canon maker notes (CR2 EXIF maker notes, the CMT3 box and timed
// metadata of CR3 files).
#define OSPRANE_CANON_NOTE_TAGS(X) \
  X(ShotInfo, 4, "")               \
  X(WhiteBalanceTable, 41, "")     \
  X(LensModel, 149, "")            \
  X(AspectInfo, 154, "")           \
  X(SensorInfo, 224, "")           \
  X(ColorData, 16385, "")

// The Olympus camera-settings directory (maker-note tag 0x2020).
#define OSPRANE_OLYMPUS_SETTINGS_TAGS(X) \
  X(PreviewStart, 257, "")               \
  X(PreviewLength, 258, "")

namespace osprane::tiff {

#define OSPRANE_TAG_CONSTANT(id, number, display) inline constexpr std::uint16_t id = number;
namespace tag {
OSPRANE_TIFF_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace gps_tag {
OSPRANE_GPS_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace panasonic_raw_tag {
OSPRANE_PANASONIC_RAW_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace panasonic_note_tag {
OSPRANE_PANASONIC_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace nikon_correction_tag {
OSPRANE_NIKON_CORRECTION_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace nikon_note_tag {
OSPRANE_NIKON_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace sony_note_tag {
OSPRANE_SONY_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace sony_sr2_tag {
OSPRANE_SONY_SR2_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace kodak_tag {
OSPRANE_KODAK_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace fujifilm_raw_tag {
OSPRANE_FUJIFILM_RAW_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace olympus_note_tag {
OSPRANE_OLYMPUS_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace olympus_settings_tag {
OSPRANE_OLYMPUS_SETTINGS_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace olympus_processing_tag {
OSPRANE_OLYMPUS_PROCESSING_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace pentax_note_tag {
OSPRANE_PENTAX_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace samsung_note_tag {
OSPRANE_SAMSUNG_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace epson_note_tag {
OSPRANE_EPSON_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
namespace canon_note_tag {
OSPRANE_CANON_NOTE_TAGS(OSPRANE_TAG_CONSTANT)
}
#undef OSPRANE_TAG_CONSTANT

enum class TagSpace : std::uint8_t {
  Tiff, Gps, PanasonicRaw, PanasonicNote, NikonNote, SonyNote, Kodak, FujifilmRaw, OlympusNote, OlympusSettings,
  OlympusProcessing, PentaxNote, SamsungNote, EpsonNote, CanonNote, NikonCorrection,
};

// The display name of a tag of that space; nothing for a tag without one.
std::optional<std::string_view> tag_name(TagSpace space, std::uint16_t number);

}  // namespace osprane::tiff
