#include "encoder.hpp"

namespace srl {

Result<fs::path> find_encoder() {
  auto exe = executable_path();
  if (!exe) return std::move(exe).take_error();
  const fs::path& path = *exe;
  if (!path.has_parent_path() || path.parent_path() == path) return fail("Can't locate app folder");
  fs::path encoder = join_path(path.parent_path(), "ffmpeg");
  // Only presence is checked here; whether it can run shows when a caller starts it.
  if (!file_status(encoder))
    return fail("The bundled video encoder is missing (" + lossy_text(encoder) + ").");
  return encoder;
}

bool encoder_may_open(const fs::path& input) {
  auto kind = file_status(input);
  return !kind || *kind == FileKind::File;
}

namespace {

// The readers of the bundled encoder that take the one file they are given and nothing else, by what they
// give. Left out:
// - list and playlist readers (concat, hls, dash, imf) and picture-pattern readers (image2, alias_pix,
//   brender_pix): they open whatever files their text or the name points at;
// - mlv and vobsub: they open files named after the one given (further chunks, the .sub beside an .idx);
// - session descriptions and network inputs (sdp, rtp, rtsp, sap), capture devices (alsa, fbdev, iec61883,
//   jack, kmsgrab, libcdio, libdc1394, openal, oss, pulse, video4linux2, x11grab), and lavfi, whose
//   filter graph can open any file;
// - svg_pipe: an SVG picture may draw other files into itself;
// - readers that give neither pictures nor sound: subtitles, ffmetadata, data, mpegtsraw and
//   webm_dash_manifest.
// mov follows a file's references to other files only when asked to (enable_drefs), which is never done.

// Containers of pictures and sound.
constexpr const char* kPicturesAndSound =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,asf,asf_o,mpeg,mpegts,mxf,flv,live_flv,kux,nut,ogg,rm,"
    "ivr,dv,gxf,lxf,wtv,ty,pva,nsv,nuv,swf,xmv,thp,r3d,mxg,dhav,ifv,lmlm4,lvf,mv,mvi,smjpeg,vividas,"
    "vivo,4xm,argo_brp,avs,bethsoftvid,bfi,bink,bmv,c93,cdxl,dsicin,dxa,ea,film_cpk,flic,gdv,idcin,iff,"
    "ipmovie,jv,mm,moflex,mtv,paf,pmp,psxstr,rl2,roq,rpl,sdr2,sga,siff,simbiosis_imx,smk,smush,"
    "tiertexseq,tmv,vmd,wc3movie,wsvqa,yop";
// Raw video streams, animations, pictures read as a stream of frames.
constexpr const char* kPicturesOnly =
    "h261,h263,h264,hevc,m4v,mpegvideo,av1,obu,ivf,vc1,vc1test,dirac,dnxhd,cavsvideo,avs2,avs3,mjpeg,"
    "mjpeg_2000,mpjpeg,ingenient,ipu,yuv4mpegpipe,rawvideo,bitpacked,v210,v210x,apng,gif,anm,cdg,cine,"
    "dfa,filmstrip,fits,frm,hnm,ico,iv8,luodat,mgsts,mods,msnwctcp,msp,nc,ser,txd,tty,bin,adf,idf,xbin,"
    "image2pipe,bmp_pipe,cri_pipe,dds_pipe,dpx_pipe,exr_pipe,gem_pipe,gif_pipe,j2k_pipe,jpeg_pipe,"
    "jpegls_pipe,jpegxl_pipe,pam_pipe,pbm_pipe,pcx_pipe,pfm_pipe,pgm_pipe,pgmyuv_pipe,pgx_pipe,"
    "phm_pipe,photocd_pipe,pictor_pipe,png_pipe,ppm_pipe,psd_pipe,qdraw_pipe,qoi_pipe,sgi_pipe,"
    "sunrast_pipe,tiff_pipe,vbn_pipe,webp_pipe,xbm_pipe,xpm_pipe,xwd_pipe";
// Sound files and raw sound streams.
constexpr const char* kSoundOnly =
    "wav,w64,aiff,caf,au,flac,mp3,aac,loas,ac3,eac3,dts,dtshd,truehd,mlp,spdif,s337m,wv,ape,tak,tta,"
    "shn,mpc,mpc8,oma,dsf,wsd,xwma,sox,voc,ircam,nistsphere,epaf,avr,nsp,pvf,qcp,amr,amrnb,amrwb,gsm,"
    "g722,g723_1,g726,g726le,g729,bit,ilbc,codec2,codec2raw,sbc,aptx,aptx_hd,dfpwm,sln,alaw,mulaw,vidc,"
    "f32be,f32le,f64be,f64le,s16be,s16le,s24be,s24le,s32be,s32le,s8,u16be,u16le,u24be,u24le,u32be,"
    "u32le,u8,daud,mmf,sds,sdx,hcom,sol,wve,aa,aax,dss,mca,libgme,libopenmpt,sbg,3dostr,ace,acm,act,"
    "adp,ads,adx,aea,afc,aix,alp,apc,apm,argo_asf,argo_cvg,ast,bfstm,binka,boa,brstm,dcstr,derf,"
    "ea_cdata,fsb,fwse,genh,hca,iss,kvag,msf,mtaf,musx,pp_bnk,redspark,rsd,rso,scd,svag,svs,vag,vpk,"
    "vqf,wsaud,xa,xvag";

}  // namespace

const char* media_demuxers(MediaKind kind) {
  static const std::string clips = std::string(kPicturesAndSound) + "," + kPicturesOnly;
  static const std::string sounds = std::string(kPicturesAndSound) + "," + kSoundOnly;
  switch (kind) {
    case MediaKind::Clip:
      return clips.c_str();
    case MediaKind::Sound:
      return sounds.c_str();
    case MediaKind::Picture:
      // png jpg jpeg tif tiff by content, tga (and the render's own numbered patterns) by the image demuxer.
      return "image2,png_pipe,apng,jpeg_pipe,tiff_pipe";
  }
  return "";
}

void add_media_options(std::vector<std::string>& args, MediaKind kind) {
  args.insert(args.end(), {"-protocol_whitelist", "file", "-format_whitelist", media_demuxers(kind)});
}

fs::path per_process_folder(std::string_view use) {
  return join_path(private_temp_parent(), "stillreel-" + process_tag() + "-" + std::string(use));
}

fs::path thumbnail_folder() { return per_process_folder("thumbs"); }

// The names are easy to guess and the temporary folder is shared: someone else may hold the name first,
// with a folder, a file or a link. Such a name is refused, never written through or into.
Result<void> claim_private_folder(const fs::path& folder, const std::string& what, bool fresh,
                                  const std::string& failure_lead) {
  auto taken = [&] { return fail("The " + what + " " + lossy_text(folder) + " belongs to someone else."); };
  auto system_failure = [&](const std::string& text) { return fail(failure_lead + text); };

  if (folder.has_parent_path()) {
    const fs::path parent = folder.parent_path();
    if (auto parents = create_private_folders(parent); !parents) return system_failure(parents.error());
    // Others could swap the folder for one of theirs after it is made here, and the work would go on in
    // theirs.
    if (others_can_change(parent)) {
      return system_failure(lossy_text(parent) + " can be changed by other users.");
    }
  }
  auto holder = name_holder(folder);
  if (!holder) return system_failure(holder.error());
  if (*holder == NameHolder::Other) return taken();
  if (*holder == NameHolder::OwnFolder && fresh) (void)remove_folder_tree(folder);

  if (auto made = create_private_folder(folder); !made) {
    auto now = name_holder(folder);
    if (now && *now == NameHolder::Other) return taken();
    if (fresh || !now || *now != NameHolder::OwnFolder) return system_failure(made.error());
  }
  auto own = make_folder_private(folder);
  if (!own) return system_failure(own.error());
  if (!*own) return taken();
  return {};
}

}  // namespace srl
